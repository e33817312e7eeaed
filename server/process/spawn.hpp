// Starting a child process the way every part of the server needs it: stdin
// from /dev/null (or a descriptor the caller hands over), the signals the server ignores or blocks back to their
// defaults (a child must die of SIGPIPE and Ctrl-C like any program), and in a
// process group or session of its own so it can be ended with all it started.
// It gets no other descriptor of the server's: a command that outlives the
// server must not keep its port, its sockets or its files open.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace quillmere::process {

struct ChildSpec {
  // argv[0] is the program, looked up in PATH when it holds no '/'.
  std::vector<std::string> argv;
  // The child's whole environment; the server's own when absent.
  std::optional<std::vector<std::string>> env;
  // Where it runs; the server's own folder when empty.
  std::filesystem::path cwd;
  // Receives the child's stdout and stderr. When -1 both go to the server's
  // stderr: the server's stdout carries MCP and must never see a child's chatter.
  int output = -1;
  // Becomes the child's stdin (a pipe the server writes to, say); /dev/null when -1.
  int input = -1;
  // A new session (a window that outlives a Ctrl-C meant for the server) rather
  // than only a new process group (a command the server ends with its group).
  bool new_session = false;
};

// The started child's pid.
Result<pid_t> spawn(const ChildSpec& spec);

}  // namespace quillmere::process
