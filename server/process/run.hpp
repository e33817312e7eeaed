// Running a short helper program to its end and reading what it says (ldd,
// fc-list, dbus-send, the desktop shell's self-check), with a time limit so a
// program that hangs cannot hang the caller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillmere::process {

// A program's exit status (-1 when it could not run or ran out of time) and its
// standard output and error together (or why it could not start).
struct ProgramRun {
  int status = -1;
  std::string output;
};

// Runs `argv` in a process group of its own and waits for it for at most
// `timeout`; then, or once it exited, whatever is left in its group is killed.
ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout);

}  // namespace quillmere::process
