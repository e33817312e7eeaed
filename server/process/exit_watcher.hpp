// Learning that a child we started has exited, without blocking the I/O
// thread: a pidfd (Linux 5.3+) turns the exit into a readable descriptor; on
// older kernels the child is polled. Either way it is reaped with waitpid, so
// no zombie stays behind.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmere::process {

class ExitWatcher : public std::enable_shared_from_this<ExitWatcher> {
 public:
  // The child's wait status; nothing when it cannot be waited for (someone
  // else reaped it), which means it is gone all the same.
  using OnExit = std::function<void(std::optional<int> wait_status)>;

  // Watches `pid` and calls `on_exit` once, on the I/O thread, after reaping it.
  // `poll_every` paces the fallback where the kernel has no pidfd.
  static std::shared_ptr<ExitWatcher> watch(boost::asio::io_context& io, pid_t pid,
                                            std::chrono::milliseconds poll_every, OnExit on_exit);

  // `on_exit` is not called any more (and lets go of what it holds).
  void cancel();

  // Use watch(): the handlers keep the watcher alive through shared_from_this.
  ExitWatcher(boost::asio::io_context& io, pid_t pid, std::chrono::milliseconds poll_every, OnExit on_exit);

 private:
  void start();
  void poll_later();
  void reap();

  boost::asio::io_context& io_;
  pid_t pid_;
  std::chrono::milliseconds poll_every_;
  OnExit on_exit_;
  std::optional<boost::asio::posix::stream_descriptor> pidfd_;
  boost::asio::steady_timer poll_;
};

// Blocks until `pid` has exited and is reaped; its wait status, nothing when it
// cannot be waited for.
std::optional<int> wait_for_exit(pid_t pid);

}  // namespace quillmere::process
