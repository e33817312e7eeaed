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

namespace quillmere::commands {

struct Limits {
  std::size_t max_running = 4;
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // After the shell exits, how long its output pipe may stay open (held by
  // something it left running) before the rest of its group is stopped.
  std::chrono::milliseconds drain_grace = std::chrono::milliseconds(500);
};

// Where a command's events go; all called on the I/O thread.
struct Sink {
  std::function<void(std::string text)> output;
  std::function<void(int exit_code)> complete;
  std::function<void(std::string error)> error;
};

class Runner {
 public:
  Runner(boost::asio::io_context& io, Limits limits);
  ~Runner();

  // Starts a command for `owner` (a page). Returns an error text when it cannot
  // start (too many running, no such folder, spawn failure); the sink is then never called.
  std::string start(std::uint64_t owner, const std::string& command, const std::filesystem::path& cwd, Sink sink);

  // Kills every command of `owner` (its page went away); their sinks are not called again.
  void kill_owner(std::uint64_t owner);
  void kill_all();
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
