#include "mcp/stdio.hpp"

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace quillmere::mcp {

Stdio::Stdio(boost::asio::io_context& io, int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), reader_(std::make_shared<Reader>()), writer_([this] { write_loop(); }) {
  reader_->io = &io;
}

Stdio::~Stdio() {
  {
    std::lock_guard lock(reader_->mutex);
    reader_->alive = false;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void Stdio::start(OnLine on_line, OnEnd on_end) {
  reader_->on_line = std::move(on_line);
  reader_->on_end = std::move(on_end);
  // Detached: a blocking read cannot be interrupted portably, and the process
  // ends when stdin ends anyway. It touches only the shared Reader state.
  std::thread(read_loop, reader_, in_fd_).detach();
}

void Stdio::read_loop(std::shared_ptr<Reader> reader, int fd) {
  auto deliver = [&reader](std::function<void()> job) {
    std::lock_guard lock(reader->mutex);
    if (!reader->alive) return false;
    boost::asio::post(*reader->io, [reader, job = std::move(job)] {
      if (reader->alive) job();
    });
    return true;
  };
  std::string pending;
  std::string chunk(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      auto newline = pending.find('\n', start);
      if (newline == std::string::npos) break;
      auto line = std::make_shared<std::string>(pending.substr(start, newline - start));
      if (!deliver([reader, line] { reader->on_line(std::move(*line)); })) return;
      start = newline + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) {
    auto line = std::make_shared<std::string>(std::move(pending));
    deliver([reader, line] { reader->on_line(std::move(*line)); });
  }
  deliver([reader] { reader->on_end(); });
}

void Stdio::write(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void Stdio::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return broken_ || (queue_.empty() && !writing_); });
}

void Stdio::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();

    // The message and its newline in one go, without copying the message.
    char newline = '\n';
    iovec parts[2] = {{line.data(), line.size()}, {&newline, 1}};
    std::size_t total = line.size() + 1, done = 0;
    bool failed = false;
    while (done < total) {
      iovec* first = parts;
      int count = 2;
      std::size_t skip = done;
      if (skip >= parts[0].iov_len) {
        skip -= parts[0].iov_len;
        first = parts + 1;
        count = 1;
      }
      iovec view[2];
      for (int i = 0; i < count; ++i) view[i] = first[i];
      view[0].iov_base = static_cast<char*>(view[0].iov_base) + skip;
      view[0].iov_len -= skip;
      ssize_t n = ::writev(out_fd_, view, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        spdlog::error("cannot write to stdout: {}", std::strerror(errno));
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }

    lock.lock();
    writing_ = false;
    if (failed) {
      broken_ = true;
      queue_.clear();
    }
    if (queue_.empty()) drained_.notify_all();
  }
}

}  // namespace quillmere::mcp
