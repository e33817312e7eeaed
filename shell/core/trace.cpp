/*
 * Writes timed event lines to standard error while the on flag is set; page_report splits a page's
 * message and passes it to line.
 */
#include "trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmere::shell::trace {
namespace {
bool on = false;
const auto started = std::chrono::steady_clock::now();
}  // namespace

void enable_from_env() {
  const char* value = std::getenv("QUILLMERE_SHELL_TRACE");
  // Unset, empty and "0" leave tracing off; other values, even "false", turn it on.
  on = value && *value && std::string_view(value) != "0";
}

bool enabled() {
  return on;
}

void line(std::string_view event, std::string_view detail) {
  if (!on) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::string text = "[trace +" + std::to_string(ms) + "] " + std::string(event) + " " + std::string(detail) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void page_report(std::string_view message) {
  // Without a space, npos makes the whole message the event and the detail stays empty.
  auto space = message.find(' ');
  line(message.substr(0, space), space == std::string_view::npos ? "" : message.substr(space + 1));
}

}  // namespace quillmere::shell::trace
