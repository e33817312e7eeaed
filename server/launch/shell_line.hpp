// The server's end of a desktop shell's line: a socket pair whose other end is
// the shell's standard input (quillmere-desktop --served). The server writes
// "show" for each question; when this end closes (the server ended, killed or
// not, or let go of the shell) the shell reads the end of its input and exits.
#pragma once

#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace quillmere::launch {

class ShellLine {
 public:
  ShellLine() = default;
  ~ShellLine() { close(); }
  ShellLine(ShellLine&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ShellLine& operator=(ShellLine&& other) noexcept;
  ShellLine(const ShellLine&) = delete;
  ShellLine& operator=(const ShellLine&) = delete;

  struct Pair;
  // A new line: this end (close-on-exec and non-blocking, so no other child
  // inherits it and a shell that stops reading never blocks the server) and
  // the shell's end, for the child's standard input.
  static Result<Pair> open();

  bool is_open() const { return fd_ >= 0; }
  // Asks the shell to show its window. An error when the shell no longer reads:
  // it has ended, or it is stuck and its line is full.
  Result<> send_show();
  void close();

 private:
  explicit ShellLine(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct ShellLine::Pair {
  ShellLine server_end;
  int shell_end = -1;  // the caller hands it to the child and closes it
};

}  // namespace quillmere::launch
