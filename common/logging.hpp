// Both programs log through spdlog on standard error (the server's standard output
// carries MCP, the shell's carries the lines meant for the person who started it).
#pragma once

#include <exception>
#include <string_view>

namespace quillmere {

// Makes `name` the default logger with `pattern`, its level taken from QUILLMERE_LOG
// (trace, debug, info, warn, error, critical, off; default info). An unknown level
// is reported with a warning and info is used.
void set_up_logging(std::string_view name, std::string_view pattern);

// Logs a failure that nothing can be thrown for (a destructor, the end of main):
// through the logger, else straight to standard error.
void log_failure(std::string_view step, const char* what) noexcept;

// Runs `step` where no exception may escape, logging any that it throws.
template <typename Step>
void run_without_throwing(std::string_view name, Step&& step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    log_failure(name, e.what());
  } catch (...) {
    log_failure(name, "an exception of unknown type");
  }
}

}  // namespace quillmere
