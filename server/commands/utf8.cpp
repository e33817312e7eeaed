#include "commands/utf8.hpp"

namespace quillmere::commands {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 when it cannot start one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow `lead` at position `index` (1-based) of a sequence;
// the second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
bool continues(unsigned char lead, int index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::string Utf8Stream::feed(std::string_view bytes) {
  std::string input;
  std::string_view data = bytes;
  if (!held_.empty()) {
    input = std::move(held_);
    input.append(bytes);
    held_.clear();
    data = input;
  }
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    auto lead = static_cast<unsigned char>(data[i]);
    int length = sequence_length(lead);
    if (length == 1) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    int have = 1;
    bool valid = true;
    while (have < length && i + have < data.size()) {
      if (!continues(lead, have, static_cast<unsigned char>(data[i + have]))) {
        valid = false;
        break;
      }
      ++have;
    }
    if (!valid) {
      out.append(kReplacement);
      i += static_cast<std::size_t>(have);
      continue;
    }
    if (have < length) {
      held_.assign(data.substr(i));  // the rest of this character comes with the next read
      break;
    }
    out.append(data.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string Utf8Stream::finish() {
  std::string out;
  if (!held_.empty()) out.append(kReplacement);
  held_.clear();
  return out;
}

}  // namespace quillmere::commands
