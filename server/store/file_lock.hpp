// What several processes sharing one data folder need to agree on a file:
// an exclusive lock held around a read-merge-write, and a stamp that tells
// whether the file changed since it was last read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace quillmere::store {

// Holds an exclusive flock on "<file>.lock" (created when missing) for as long as
// it lives. The data file itself is replaced by rename on every save, so the lock
// lives on a file of its own that is never replaced.
class FileLock {
 public:
  // Waits for the lock; an error when the lock file cannot be opened or locked.
  static Result<FileLock> take(const std::filesystem::path& file);
  // The lock when no other process holds it, nothing when one does.
  static Result<std::optional<FileLock>> try_take(const std::filesystem::path& file);
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Identity and version of a file on disk: a save (a rename of a new file over
// the old one) always changes the inode, and any other write the time or size.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file`; all zero (with size -1) when it does not exist.
FileStamp stamp_of(const std::filesystem::path& file);

}  // namespace quillmere::store
