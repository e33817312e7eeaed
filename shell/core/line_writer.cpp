#include "line_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace quillmere::shell {

void StdoutLineSink::write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // stdout closed: the person is gone, nothing to tell them
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quillmere::shell
