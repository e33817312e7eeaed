// One background thread that writes documents to disk, so a slow disk never
// stalls the I/O thread. Saves of the same file that pile up are merged: only
// the newest content is written, and every waiting caller is told the outcome.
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

namespace quillmere::store {

class DocumentWriter {
 public:
  // Called on the writer thread with an error text, empty on success.
  using Done = std::function<void(const std::string& error)>;

  DocumentWriter();
  ~DocumentWriter();  // writes everything still queued, then stops
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // Null `bytes` removes the file instead (in turn with the writes queued before).
  void write(const std::filesystem::path& path, std::shared_ptr<const std::string> bytes, Done done);

  // Blocks until every queued write has finished.
  void flush();

 private:
  struct Pending {
    std::shared_ptr<const std::string> bytes;
    std::vector<Done> done;
  };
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
