#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace quillmere::store {
namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string utc_stamp() {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

Result<fs::path> set_aside(const fs::path& path) {
  fs::path aside = path;
  aside += ".corrupt-" + utc_stamp();
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return err("could not move it aside: " + ec.message());
  return aside;
}

}  // namespace

Result<> write_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err("cannot create folder " + path.parent_path().string() + ": " + ec.message());

  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(errno_text("cannot create", temp));

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = errno_text("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return err(error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string error = errno_text("cannot flush", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return err(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = errno_text("cannot replace", path);
    ::unlink(temp.c_str());
    return err(error);
  }
  // The rename itself is durable only once the folder entry is on disk.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::size_t remove_stale_temporaries(const fs::path& path) {
  std::size_t removed = 0;
  std::error_code ec;
  const std::string prefix = path.filename().string() + ".tmp-";
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // Another server may share this folder and be saving right now: only files
    // of processes that are gone are removed.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code remove_ec;
    if (fs::remove(entry.path(), remove_ec)) ++removed;
  }
  return removed;
}

Result<> remove_document(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return err("cannot remove " + path.string() + ": " + ec.message());
  return {};
}

std::string set_aside_and_tell(const fs::path& path) {
  auto aside = set_aside(path);
  return aside ? "the file is kept as " + aside->string() : aside.error().message;
}

Result<std::optional<boost::json::value>> load_document(const fs::path& path, std::size_t max_bytes) {
  // Size and bytes come from one open descriptor: another process may rename a new
  // file into place at any moment, and a length taken from the old file read against
  // the new one would cut a good document short and set it aside as corrupt.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<boost::json::value>();
    return err(errno_text("cannot open", path));
  }
  std::string text;
  bool over_limit = false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::string why = errno_text("cannot read", path);
      ::close(fd);
      return err(why);
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      over_limit = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  struct stat info {};
  const auto size = ::fstat(fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : text.size();
  ::close(fd);

  auto move_aside = [&](const std::string& why) { return err(why + "; " + set_aside_and_tell(path)); };
  if (over_limit) {
    return move_aside(path.string() + " is " + std::to_string(size) + " bytes, over the limit of " +
                      std::to_string(max_bytes));
  }
  boost::system::error_code parse_ec;
  boost::json::value value = boost::json::parse(text, parse_ec);
  if (parse_ec) return move_aside(path.string() + " does not parse as JSON: " + parse_ec.message());
  return std::optional<boost::json::value>(std::move(value));
}

}  // namespace quillmere::store
