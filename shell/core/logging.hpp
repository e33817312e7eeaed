// The shell's logger: spdlog on standard error, its level taken from
// QUILLMERE_LOG (trace, debug, info, warn, error, critical, off; default info).
// Standard output is kept for the lines meant for the person.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::shell {

// Sets the default logger up; returns a note when the variable held an unknown level.
std::optional<std::string> setup_logging(const char* level_env);

}  // namespace quillmere::shell
