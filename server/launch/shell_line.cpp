#include "launch/shell_line.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillmere::launch {

ShellLine& ShellLine::operator=(ShellLine&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<ShellLine::Pair> ShellLine::open() {
  // A socket pair rather than a pipe: writes carry MSG_NOSIGNAL, so a shell
  // that has gone answers EPIPE instead of raising SIGPIPE in the server.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return err(std::string("cannot open a line to the window: ") + std::strerror(errno));
  // Only the server writes; the shell's end is read-only by agreement.
  ::shutdown(fds[0], SHUT_RD);
  Pair pair;
  pair.server_end = ShellLine(fds[0]);
  pair.shell_end = fds[1];
  return pair;
}

Result<> ShellLine::send_show() {
  if (fd_ < 0) return err("the window's line is closed");
  static constexpr std::string_view kShow = "show\n";
  ssize_t n = ::send(fd_, kShow.data(), kShow.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(kShow.size())) return {};
  if (n >= 0) return err("the window's line took only part of a line");
  if (errno == EAGAIN || errno == EWOULDBLOCK) return err("the window does not read its line (it is full)");
  return err(std::string("the window's line is gone: ") + std::strerror(errno));
}

void ShellLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quillmere::launch
