// The server's line: a feedback server that starts the shell with --served
// holds the write end of the shell's standard input and writes one word a line.
//   show   a question came: show the window
// The line closing means the server has ended (killed or not: the kernel closes
// its end either way), so the shell never outlives its server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell {

// The longest line taken from the server: its words are a few bytes. Bytes past
// this without a line end are dropped up to the next one, and reported.
inline constexpr std::size_t kMaxServerLine = 64;

enum class ServerWord { show };

class ServerLineReader {
 public:
  struct Read {
    std::vector<ServerWord> words;
    std::vector<std::string> refused;  // why a line was not taken, one entry per line
  };
  // Takes bytes as they arrive (a line may come in pieces) and returns what the complete lines say.
  Read feed(std::string_view bytes);

 private:
  void finish_line(Read& read);

  std::string pending_;
  bool overlong_ = false;  // the current line outgrew kMaxServerLine; dropped at its end
};

}  // namespace quillmere::shell
