// Turns a byte stream (a command's output, read in arbitrary pieces) into valid
// UTF-8 text pieces: a character split across two reads is held back until its
// last byte arrives, and bytes that are not UTF-8 become U+FFFD, so every piece
// can travel in a JSON text frame.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::commands {

class Utf8Stream {
 public:
  // The text that is complete so far; an unfinished character stays held.
  std::string feed(std::string_view bytes);
  // The end of the stream: whatever is still held is not a whole character.
  std::string finish();

 private:
  std::string held_;
};

}  // namespace quillmere::commands
