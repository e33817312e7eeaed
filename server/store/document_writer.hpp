// One background thread that writes documents to disk, so a slow disk never
// stalls the I/O thread. Saves of the same file that pile up are merged: only
// the newest content is written, and every waiting caller is told the outcome.
// Every write holds the file's lock (FileLock), so processes sharing a data
// folder never interleave a read-merge-write of the same file.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "store/file_lock.hpp"

namespace quillmere::store {

class DocumentWriter {
 public:
  // Called on the writer thread with the outcome of the write.
  using Done = std::function<void(const Result<>& written)>;
  // Called on the writer thread once the file is written (or not), with the
  // stamp of the file as it was left.
  using StampedDone = std::function<void(const Result<>& written, const FileStamp& stamp)>;
  // Makes the bytes to write, on the writer thread while the file's lock is held,
  // so it may read the file and merge with it. On an error nothing is written.
  using Produce = std::function<Result<>(std::shared_ptr<const std::string>& bytes)>;

  DocumentWriter();
  ~DocumentWriter();  // writes everything still queued, then stops
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // Writes whole `bytes` by rename, without the file's lock: nothing is read back, so
  // there is nothing to interleave. Null `bytes` removes the file instead (in turn
  // with the writes queued before).
  void write(const std::filesystem::path& path, std::shared_ptr<const std::string> bytes, Done done);
  // Read-merge-write: `produce` runs while the file's lock ("<file>.lock") is held.
  void write(const std::filesystem::path& path, Produce produce, StampedDone done);

  // Blocks until every queued write has finished.
  void flush();

 private:
  struct Pending {
    Produce produce;
    bool locked = true;  // hold the file's lock around produce + write
    std::vector<StampedDone> done;
  };
  void enqueue(const std::filesystem::path& path, Produce produce, StampedDone done, bool locked);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::filesystem::path, Pending> pending_;
  std::deque<std::filesystem::path> order_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillmere::store
