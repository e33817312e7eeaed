#include "mcp_http/token.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "store/atomic_file.hpp"

namespace quillmere::mcp_http {

namespace fs = std::filesystem;

namespace {

bool is_token_text(std::string_view text) {
  if (text.size() < kTokenBytes * 2) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<std::string> random_hex(std::size_t bytes) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::string("cannot open /dev/urandom: ") + std::strerror(errno));
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::read(fd, raw.data() + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = n < 0 ? std::strerror(errno) : "end of file";
      ::close(fd);
      return err("cannot read /dev/urandom: " + why);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char byte : raw) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

Result<std::string> load_or_make_token(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return err("cannot read the MCP token in " + file.string());
    std::string token = text.str();
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (!is_token_text(token)) {
      return err("the MCP token in " + file.string() + " is not " + std::to_string(kTokenBytes * 2) +
                 " or more hex digits; remove the file to have a new one made");
    }
    return token;
  }
  if (ec) return err("cannot look for the MCP token " + file.string() + ": " + ec.message());
  auto token = random_hex(kTokenBytes);
  if (!token) return err("cannot make an MCP token: " + token.error().message);
  // write_atomically creates the file with mode 0600: only this user may read it.
  if (auto written = store::write_atomically(file, *token + "\n"); !written) {
    return err("cannot save the MCP token: " + written.error().message);
  }
  return token;
}

bool same_secret(std::string_view given, std::string_view expected) {
  // Every byte of `expected` is looked at whatever `given` is; only the length
  // (not secret: every token has the same one) shows.
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differ |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return differ == 0;
}

}  // namespace quillmere::mcp_http
