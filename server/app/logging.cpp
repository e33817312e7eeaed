#include "app/logging.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace quillmere::app {

void set_up_logging() {
  auto logger = spdlog::stderr_logger_mt("quillmere");
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [quillmere] [%l] %v");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  if (const char* level = std::getenv("QUILLMERE_LOG"); level && *level) {
    auto parsed = spdlog::level::from_str(level);
    if (parsed == spdlog::level::off && std::string_view(level) != "off") {
      spdlog::warn("QUILLMERE_LOG=`{}` is not a level (trace, debug, info, warn, error, off); using info", level);
    } else {
      spdlog::set_level(parsed);
    }
  }
  spdlog::flush_on(spdlog::level::trace);
}

}  // namespace quillmere::app
