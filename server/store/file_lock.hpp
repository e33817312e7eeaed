// What several processes sharing one data folder need to agree on a file:
// an exclusive lock held around a read-merge-write, and a stamp that tells
// whether the file changed since it was last read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere::store {

// Holds an exclusive flock on "<file>.lock" (created when missing) for as long as
// it lives. The data file itself is replaced by rename on every save, so the lock
// lives on a file of its own that is never replaced.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Empty when the lock is held; otherwise why it could not be taken.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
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
