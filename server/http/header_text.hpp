// Reading HTTP header values: lists items are separated by commas with optional
// blanks (spaces and tabs) around them.
#pragma once

#include <string_view>

namespace quillmere::http {

// `text` without the blanks at either end.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace quillmere::http
