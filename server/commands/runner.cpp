#include "commands/runner.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "commands/utf8.hpp"
#include "common/logging.hpp"
#include "process/exit_watcher.hpp"
#include "process/spawn.hpp"

namespace quillmere::commands {

namespace asio = boost::asio;

class Runner::Job : public std::enable_shared_from_this<Job> {
 public:
  Job(Runner& runner, std::uint64_t id, std::uint64_t owner, pid_t pid, int out_fd, Sink sink)
      : runner_(&runner),
        id_(id),
        owner_(owner),
        pid_(pid),
        pipe_(runner.io_, out_fd),
        deadline_(runner.io_),
        leftovers_(runner.io_),
        sink_(std::move(sink)) {}

  std::uint64_t owner() const { return owner_; }

  void begin() {
    read_more();
    deadline_.expires_after(runner_->limits_.timeout);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->finished_ || !self->runner_) return;
      self->timed_out_ = true;
      spdlog::warn("command {} ran past its limit of {} s; its process group is killed", self->pid_,
                   std::chrono::duration_cast<std::chrono::seconds>(self->runner_->limits_.timeout).count());
      self->kill_group(SIGKILL);
    });
    watch_exit();
  }

  // The runner is going away: stop everything now and wait for the shell, so no
  // process and no zombie outlive it.
  void detach() {
    sink_ = {};
    kill_group(SIGKILL);
    if (exit_watcher_) exit_watcher_->cancel();
    if (!exited_) process::wait_for_exit(pid_);
    runner_ = nullptr;
    boost::system::error_code ignored;
    pipe_.close(ignored);
    deadline_.cancel();
    leftovers_.cancel();
  }

  // Stops the command without telling the page (it is gone).
  void abandon() {
    sink_ = {};
    kill_group(SIGKILL);
    resume();  // read what is left to the end, so the job finishes and is forgotten
  }

  void resume() {
    if (!paused_ || !runner_) return;
    paused_ = false;
    read_more();
  }

 private:
  void kill_group(int signal) {
    if (group_gone_) return;
    if (::kill(-pid_, signal) != 0 && errno == ESRCH) group_gone_ = true;
  }

  void read_more() {
    pipe_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                            if (n > 0) {
                              std::string text = self->utf8_.feed(std::string_view(self->buffer_.data(), n));
                              if (!text.empty() && self->sink_.output) self->sink_.output(std::move(text));
                            }
                            if (!self->runner_) return;
                            if (!ec && self->sink_.has_room && !self->sink_.has_room()) {
                              self->paused_ = true;
                              return;
                            }
                            if (ec) {
                              self->pipe_done_ = true;
                              std::string rest = self->utf8_.finish();
                              if (!rest.empty() && self->sink_.output) self->sink_.output(std::move(rest));
                              self->maybe_finish();
                              return;
                            }
                            self->read_more();
                          });
  }

  // Polled every 50 ms where the kernel has no pidfd.
  void watch_exit() {
    exit_watcher_ = process::ExitWatcher::watch(runner_->io_, pid_, std::chrono::milliseconds(50),
                                                [self = shared_from_this()](std::optional<int> status) {
                                                  if (self->runner_) self->exited(status);
                                                });
  }

  void exited(std::optional<int> status) {
    exited_ = true;
    if (status) {
      exit_code_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
      signalled_ = WIFSIGNALED(*status);
    }
    if (!pipe_done_) wait_for_leftovers();
    maybe_finish();
  }

  // Something the shell started in the background still holds the output open:
  // give it a moment to finish writing, then end the group. While the page has
  // no room the pipe is not read, so the moment starts again: output already
  // written is never thrown away.
  void wait_for_leftovers() {
    leftovers_.expires_after(runner_->limits_.drain_grace);
    leftovers_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->pipe_done_ || !self->runner_) return;
      if (self->paused_) return self->wait_for_leftovers();
      self->kill_group(SIGKILL);
      boost::system::error_code ignored;
      self->pipe_.close(ignored);
    });
  }

  void maybe_finish() {
    if (!exited_ || !pipe_done_ || finished_) return;
    finished_ = true;
    deadline_.cancel();
    leftovers_.cancel();
    kill_group(SIGKILL);  // whatever the shell left running in its group
    Sink sink = std::move(sink_);
    sink_ = {};
    if (timed_out_) {
      if (sink.error) {
        sink.error("command timed out after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(runner_->limits_.timeout).count()) +
                   " s and was stopped");
      }
    } else if (sink.complete) {
      sink.complete(exit_code_);
    }
    runner_->forget(id_);
  }

  Runner* runner_;  // null once the runner is gone
  std::uint64_t id_;
  std::uint64_t owner_;
  pid_t pid_;
  asio::posix::stream_descriptor pipe_;
  std::shared_ptr<process::ExitWatcher> exit_watcher_;
  asio::steady_timer deadline_;
  asio::steady_timer leftovers_;
  Sink sink_;
  Utf8Stream utf8_;
  std::array<char, limits::kCommandReadChunk> buffer_{};
  int exit_code_ = -1;
  bool signalled_ = false;
  bool exited_ = false;
  bool pipe_done_ = false;
  bool finished_ = false;
  bool timed_out_ = false;
  bool group_gone_ = false;
  bool paused_ = false;  // the page has no room: the pipe is not read
};

Runner::Runner(asio::io_context& io, Limits limits) : io_(io), limits_(limits) {}

Runner::~Runner() {
  run_without_throwing("stopping the running commands", [this] {
    auto jobs = std::move(jobs_);
    for (auto& [id, job] : jobs) job->detach();
  });
}

Result<> Runner::start(std::uint64_t owner, const std::string& command, const std::filesystem::path& cwd, Sink sink) {
  if (jobs_.size() >= limits_.max_running) {
    return err("too many commands running (at most " + std::to_string(limits_.max_running) +
               " at once); wait for one to finish");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(cwd, ec)) return err("working folder does not exist: " + cwd.string());

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::string("cannot create a pipe: ") + std::strerror(errno));
  // Its own process group, so a time-out or a closed page can end everything it started.
  process::ChildSpec child;
  child.argv = {"/bin/sh", "-c", command};
  child.cwd = cwd;
  child.output = fds[1];
  auto started = process::spawn(child);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return started.error();
  }
  pid_t pid = *started;
  spdlog::info("command {} started in {}: {}", pid, cwd.string(), command);
  std::uint64_t id = next_id_++;
  auto job = std::make_shared<Job>(*this, id, owner, pid, fds[0], std::move(sink));
  jobs_.emplace(id, job);
  job->begin();
  return {};
}

void Runner::forget(std::uint64_t job_id) {
  jobs_.erase(job_id);
}

void Runner::kill_owner(std::uint64_t owner) {
  for (auto& [id, job] : jobs_) {
    if (job->owner() == owner) job->abandon();
  }
}

void Runner::resume(std::uint64_t owner) {
  auto jobs = jobs_;  // a resumed job may finish and be forgotten at once
  for (auto& [id, job] : jobs) {
    if (job->owner() == owner) job->resume();
  }
}

void Runner::kill_all() {
  for (auto& [id, job] : jobs_) job->abandon();
}

}  // namespace quillmere::commands
