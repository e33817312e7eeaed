#include "process/exit_watcher.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quillmere::process {

namespace asio = boost::asio;

std::shared_ptr<ExitWatcher> ExitWatcher::watch(asio::io_context& io, pid_t pid, std::chrono::milliseconds poll_every,
                                                OnExit on_exit) {
  auto watcher = std::make_shared<ExitWatcher>(io, pid, poll_every, std::move(on_exit));
  watcher->start();
  return watcher;
}

ExitWatcher::ExitWatcher(asio::io_context& io, pid_t pid, std::chrono::milliseconds poll_every, OnExit on_exit)
    : io_(io), pid_(pid), poll_every_(poll_every), on_exit_(std::move(on_exit)), poll_(io) {}

void ExitWatcher::start() {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd < 0) return poll_later();
  pidfd_.emplace(io_, pidfd);
  pidfd_->async_wait(asio::posix::stream_descriptor::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       if (!ec) self->reap();
                     });
}

void ExitWatcher::poll_later() {
  poll_.expires_after(poll_every_);
  poll_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->reap();
  });
}

void ExitWatcher::reap() {
  if (!on_exit_) return;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return poll_later();  // not yet (a pidfd that woke early): look again shortly
  OnExit on_exit = std::move(on_exit_);
  cancel();
  on_exit(got == pid_ ? std::optional<int>(status) : std::nullopt);
}

void ExitWatcher::cancel() {
  on_exit_ = {};
  boost::system::error_code ignored;
  if (pidfd_) pidfd_->close(ignored);
  poll_.cancel();
}

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid ? std::optional<int>(status) : std::nullopt;
}

}  // namespace quillmere::process
