/*
 * Cuts incoming bytes into lines, keeping an unfinished line in pending_ between calls to feed,
 * and sorts each finished one into words or refusals.
 */
#include "server_line.hpp"

namespace quillmere::shell {

ServerLineReader::Read ServerLineReader::feed(std::string_view bytes) {
  Read read;
  for (char c : bytes) {
    if (c == '\n') {
      finish_line(read);
    } else if (pending_.size() < kMaxServerLine) {
      pending_.push_back(c);
    } else {
      // A line of exactly 64 bytes still fits; the 65th byte sets this flag and is dropped.
      overlong_ = true;
    }
  }
  return read;
}

void ServerLineReader::finish_line(Read& read) {
  if (overlong_) {
    read.refused.push_back("a line from the server longer than " + std::to_string(kMaxServerLine) +
                           " bytes, starting \"" + pending_.substr(0, 16) + "\"");
  } else if (pending_ == "show") {
    read.words.push_back(ServerWord::show);
  } else {
    read.refused.push_back("an unknown line from the server: \"" + pending_ + "\"");
  }
  pending_.clear();
  overlong_ = false;
}

}  // namespace quillmere::shell
