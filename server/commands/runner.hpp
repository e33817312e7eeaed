// Runs the page's shell commands: `/bin/sh -c <command>` in its own process
// group, output (stdout and stderr together) streamed as it comes, a time
// limit, at most a few at once, and nothing left behind when it ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "limits.hpp"

namespace quillmere::commands {

struct Limits {
  std::size_t max_running = limits::kMaxRunningCommands;
  std::chrono::milliseconds timeout = limits::kCommandTimeout;
  std::chrono::milliseconds drain_grace = limits::kCommandDrainGrace;
};

// Where a command's events go; all called on the I/O thread.
struct Sink {
  std::function<void(std::string text)> output;
  std::function<void(int exit_code)> complete;
  std::function<void(std::string error)> error;
  // Asked after each piece of output: false when the page has no room for more,
  // and the command's output is then not read (the command blocks on it, as in
  // a terminal) until Runner::resume is called for its owner.
  std::function<bool()> has_room;
};

class Runner {
 public:
  Runner(boost::asio::io_context& io, Limits limits);
  ~Runner();

  // Starts a command for `owner` (a page). An error when it cannot start (too
  // many running, no such folder, spawn failure); the sink is then never called.
  Result<> start(std::uint64_t owner, const std::string& command, const std::filesystem::path& cwd, Sink sink);

  // Kills every command of `owner` (its page went away); their sinks are not called again.
  void kill_owner(std::uint64_t owner);
  void kill_all();
  // The page `owner` has room again: its paused commands' output is read again.
  void resume(std::uint64_t owner);
  std::size_t running() const { return jobs_.size(); }
  const Limits& limits() const { return limits_; }

 private:
  class Job;
  void forget(std::uint64_t job_id);

  boost::asio::io_context& io_;
  Limits limits_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Job>> jobs_;
};

}  // namespace quillmere::commands
