#include "store/document_writer.hpp"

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
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = pending_.try_emplace(path);
    it->second.bytes = std::move(bytes);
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

    std::string error = job.bytes ? write_atomically(path, *job.bytes) : remove_document(path);
    for (auto& done : job.done) done(error);

    lock.lock();
    busy_ = false;
    if (order_.empty()) idle_.notify_all();
  }
}

}  // namespace quillmere::store
