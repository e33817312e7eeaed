// Both programs log through spdlog on standard error (the server's standard output
// carries MCP, the shell's carries the lines meant for the person who started it).
#pragma once

#include <string_view>

namespace quillmere {

// Makes `name` the default logger with `pattern`, its level taken from QUILLMERE_LOG
// (trace, debug, info, warn, error, critical, off; default info). An unknown level
// is reported with a warning and info is used.
void set_up_logging(std::string_view name, std::string_view pattern);

}  // namespace quillmere
