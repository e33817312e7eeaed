#include "store/document_writer.hpp"

#include <optional>

#include "store/atomic_file.hpp"

namespace quillmere::store {

DocumentWriter::DocumentWriter() : thread_([this] { run(); }) {}

DocumentWriter::~DocumentWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DocumentWriter::write(const std::filesystem::path& path, std::shared_ptr<const std::string> bytes, Done done) {
  Produce produce = [bytes = std::move(bytes)](std::shared_ptr<const std::string>& out) -> Result<> {
    out = bytes;
    return {};
  };
  StampedDone stamped;
  if (done) stamped = [done = std::move(done)](const Result<>& written, const FileStamp&) { done(written); };
  enqueue(path, std::move(produce), std::move(stamped), false);
}

void DocumentWriter::write(const std::filesystem::path& path, Produce produce, StampedDone done) {
  enqueue(path, std::move(produce), std::move(done), true);
}

void DocumentWriter::enqueue(const std::filesystem::path& path, Produce produce, StampedDone done, bool locked) {
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = pending_.try_emplace(path);
    it->second.produce = std::move(produce);
    it->second.locked = locked;
    if (done) it->second.done.push_back(std::move(done));
    if (inserted) order_.push_back(path);
  }
  wake_.notify_one();
}

void DocumentWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return order_.empty() && !busy_; });
}

void DocumentWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !order_.empty(); });
    if (order_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::filesystem::path path = order_.front();
    order_.pop_front();
    Pending job = std::move(pending_[path]);
    pending_.erase(path);
    busy_ = true;
    lock.unlock();

    Result<> written;
    FileStamp stamp;
    {
      std::optional<FileLock> file_lock;
      if (job.locked) {
        auto taken = FileLock::take(path);
        if (taken) {
          file_lock.emplace(std::move(*taken));
        } else {
          written = taken.error();
        }
      }
      std::shared_ptr<const std::string> bytes;
      if (written) written = job.produce(bytes);
      // Null bytes remove the document instead (a blank draft leaves no file).
      if (written) written = bytes ? write_atomically(path, *bytes) : remove_document(path);
      stamp = stamp_of(path);
    }
    for (auto& done : job.done) done(written, stamp);

    lock.lock();
    busy_ = false;
    if (order_.empty()) idle_.notify_all();
  }
}

}  // namespace quillmere::store
