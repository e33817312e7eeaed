#include "logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace quillmere::shell {

std::optional<std::string> setup_logging(const char* level_env) {
  auto logger = spdlog::stderr_color_mt("quillmere-desktop");
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [desktop] %v");
  spdlog::set_default_logger(logger);
  std::string_view wanted = level_env ? level_env : "";
  auto level = spdlog::level::info;
  std::optional<std::string> note;
  if (!wanted.empty()) {
    auto parsed = spdlog::level::from_str(std::string(wanted));
    // from_str answers "off" for any name it does not know; only "off" itself means off.
    if (parsed == spdlog::level::off && wanted != "off")
      note = "QUILLMERE_LOG=\"" + std::string(wanted) + "\" is not a log level; using info";
    else
      level = parsed;
  }
  spdlog::set_level(level);
  return note;
}

}  // namespace quillmere::shell
