#include "process/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "limits.hpp"
#include "process/exit_watcher.hpp"
#include "process/spawn.hpp"

namespace quillmere::process {

ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  ProgramRun result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  ChildSpec child;
  child.argv = argv;
  child.output = fds[1];
  auto started = spawn(child);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    result.output = started.error().message;  // the caller shows why it could not run
    return result;
  }
  const pid_t pid = *started;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<int> status;
  bool timed_out = false;
  char buffer[4096];
  auto drain = [&](int wait_ms) {
    pollfd watch{fds[0], POLLIN, 0};
    while (::poll(&watch, 1, wait_ms) > 0) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      if (result.output.size() < limits::kProgramOutput) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Reads until the program exits; helpers it leaves behind may hold the pipe open, so
  // its exit (not the pipe's end) decides.
  while (!status) {
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      break;
    }
    if (!drain(100)) {
      status = wait_for_exit(pid);
      break;
    }
    int now = 0;
    if (::waitpid(pid, &now, WNOHANG) == pid) status = now;
  }
  if (status) drain(0);
  ::kill(-pid, SIGKILL);  // whatever it left running in its group
  ::close(fds[0]);
  if (timed_out) {
    wait_for_exit(pid);
    return result;
  }
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  if (result.status == 127 && result.output.empty()) result.status = -1;
  return result;
}

}  // namespace quillmere::process
