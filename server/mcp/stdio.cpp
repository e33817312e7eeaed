#include "mcp/stdio.hpp"

#include <spdlog/spdlog.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

namespace quillmere::mcp {

Stdio::Stdio(boost::asio::io_context& io, int in_fd, int out_fd, std::size_t line_limit)
    : in_fd_(in_fd), out_fd_(out_fd), reader_(std::make_shared<Reader>()), writer_([this] { write_loop(); }) {
  reader_->io = &io;
  reader_->line_limit = line_limit;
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

void Stdio::start(OnLine on_line, OnEnd on_end, OnOverlong on_overlong) {
  reader_->on_line = std::move(on_line);
  reader_->on_end = std::move(on_end);
  reader_->on_overlong = std::move(on_overlong);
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
  bool skipping = false;  // the rest of an overlong line, up to its newline, is dropped
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    if (skipping) {
      auto newline = got.find('\n');
      if (newline == std::string_view::npos) continue;
      got.remove_prefix(newline + 1);
      skipping = false;
    }
    pending.append(got);
    auto refuse = [&reader, &deliver](std::size_t bytes) {
      return deliver([reader, bytes] {
        if (reader->on_overlong) reader->on_overlong(bytes);
      });
    };
    std::size_t start = 0;
    for (;;) {
      auto newline = pending.find('\n', start);
      if (newline == std::string::npos) break;
      bool delivered = newline - start > reader->line_limit ? refuse(newline - start) : [&] {
        auto line = std::make_shared<std::string>(pending.substr(start, newline - start));
        return deliver([reader, line] { reader->on_line(std::move(*line)); });
      }();
      if (!delivered) return;
      start = newline + 1;
    }
    pending.erase(0, start);
    if (pending.size() > reader->line_limit) {
      std::size_t bytes = pending.size();
      std::string().swap(pending);
      skipping = true;
      if (!refuse(bytes)) return;
    }
  }
  if (!pending.empty()) {
    auto line = std::make_shared<std::string>(std::move(pending));
    deliver([reader, line] { reader->on_line(std::move(*line)); });
  }
  deliver([reader] { reader->on_end(); });
}

void Stdio::write(Outgoing message) {
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
}

bool Stdio::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return broken_ || (queue_.empty() && !writing_); });
}

void Stdio::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    Outgoing message = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();

    // The pieces and the newline in as few calls as the kernel allows, without
    // joining them into one buffer first.
    static const char newline = '\n';
    std::vector<iovec> pieces;
    if (message.parts.empty()) {
      pieces.push_back({message.text.data(), message.text.size()});
    } else {
      for (auto part : message.parts) pieces.push_back({const_cast<char*>(part.data()), part.size()});
    }
    pieces.push_back({const_cast<char*>(&newline), 1});
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.iov_len;
    auto started = std::chrono::steady_clock::now();
    std::size_t next = 0;
    bool failed = false;
    while (next < pieces.size()) {
      int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
      ssize_t n = ::writev(out_fd_, pieces.data() + next, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        spdlog::error("cannot write to stdout: {}", std::strerror(errno));
        failed = true;
        break;
      }
      auto left = static_cast<std::size_t>(n);
      while (next < pieces.size() && left >= pieces[next].iov_len) {
        left -= pieces[next].iov_len;
        ++next;
      }
      if (left > 0) {
        pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
        pieces[next].iov_len -= left;
      }
    }
    // Big lines (image replies) go at the pace of the client's reader; the
    // benchmark reads this line to time them.
    auto spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (total > (1u << 20)) {
      spdlog::debug("wrote a line of {} bytes to stdout in {:.1f} ms", total, spent);
    } else {
      spdlog::trace("wrote {} bytes to stdout", total);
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
