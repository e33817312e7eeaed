#include "logging.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmere {

void set_up_logging(std::string_view name, std::string_view pattern) {
  auto logger = spdlog::stderr_logger_mt(std::string(name));
  logger->set_pattern(std::string(pattern));
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  // Every line reaches the reader at once: the tests and the server wait on log lines.
  spdlog::flush_on(spdlog::level::trace);
  const char* env = std::getenv("QUILLMERE_LOG");
  std::string_view wanted = env ? env : "";
  if (wanted.empty()) return;
  auto parsed = spdlog::level::from_str(std::string(wanted));
  // from_str answers "off" for any name it does not know; only "off" itself means off.
  if (parsed == spdlog::level::off && wanted != "off") {
    spdlog::warn("QUILLMERE_LOG=`{}` is not a log level (trace, debug, info, warn, error, off); using info", wanted);
    return;
  }
  spdlog::set_level(parsed);
}

void log_failure(std::string_view step, const char* what) noexcept {
  try {
    spdlog::error("{} failed: {}", step, what);
    return;
  } catch (...) {  // the logger itself failed: the plain stream below still tells
  }
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(step.size()), step.data(), what);
}

}  // namespace quillmere
