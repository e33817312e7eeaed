// Wires the pieces together on one io_context thread and runs one of the modes.
#pragma once

#include "app/options.hpp"

#include <string>

namespace quillmere::app {

inline constexpr std::string_view kVersion = "0.1.0";

// Each returns the process exit status.
int run(const Options& options);

}  // namespace quillmere::app
