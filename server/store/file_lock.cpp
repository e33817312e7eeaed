#include "store/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmere::store {

namespace {

Result<int> open_lock_file(const std::filesystem::path& file, std::filesystem::path& lock_path) {
  lock_path = file;
  lock_path += ".lock";
  std::error_code ec;
  std::filesystem::create_directories(lock_path.parent_path(), ec);
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

Result<FileLock> FileLock::take(const std::filesystem::path& file) {
  std::filesystem::path lock_path;
  auto fd = open_lock_file(file, lock_path);
  if (!fd) return fd.error();
  FileLock lock(*fd);
  while (::flock(*fd, LOCK_EX) != 0) {
    if (errno != EINTR) return err("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return lock;
}

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& file) {
  std::filesystem::path lock_path;
  auto fd = open_lock_file(file, lock_path);
  if (!fd) return fd.error();
  FileLock lock(*fd);
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return err("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return std::optional<FileLock>(std::move(lock));
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

FileStamp stamp_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace quillmere::store
