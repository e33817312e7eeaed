// MCP over stdio: a reader thread hands each line of stdin to the I/O thread
// (so a cancellation is seen while a call waits), and a writer thread puts
// answers on stdout (so a slow client never stalls the I/O thread).
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "limits.hpp"
#include "mcp/jsonrpc.hpp"

namespace quillmere::mcp {

class Stdio {
 public:
  using OnLine = std::function<void(std::string line)>;
  using OnEnd = std::function<void()>;
  // A line longer than the limit was dropped (its length so far); the reader
  // skips to the next line.
  using OnOverlong = std::function<void(std::size_t bytes)>;

  Stdio(boost::asio::io_context& io, int in_fd, int out_fd, std::size_t line_limit = limits::kMcpLine);
  ~Stdio();

  // Starts reading; `on_line` and `on_end` run on the I/O thread.
  void start(OnLine on_line, OnEnd on_end, OnOverlong on_overlong = {});
  // Queues one message; a newline is added.
  void write(Outgoing message);
  // Waits until everything queued is written (or the output is gone), at most
  // `limit`. False when the reader stopped reading and the output is stuck.
  bool flush(std::chrono::milliseconds limit);

 private:
  // Shared with the detached reader thread, which may outlive this object.
  struct Reader {
    std::mutex mutex;
    bool alive = true;
    boost::asio::io_context* io;
    OnLine on_line;
    OnEnd on_end;
    OnOverlong on_overlong;
    std::size_t line_limit;
  };
  static void read_loop(std::shared_ptr<Reader> reader, int fd);
  void write_loop();

  int in_fd_;
  int out_fd_;
  std::shared_ptr<Reader> reader_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  bool broken_ = false;
  std::thread writer_;
};

}  // namespace quillmere::mcp
