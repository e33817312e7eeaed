// Wires the pieces together on one io_context thread and runs one of the modes.
#pragma once

#include <filesystem>
#include <string>

#include "app/options.hpp"

namespace quillmere::app {

inline constexpr std::string_view kVersion = "0.1.0";

// Where settings and history live: QUILLMERE_DATA_DIR, else $XDG_CONFIG_HOME/quillmere,
// else ~/.config/quillmere.
std::filesystem::path data_folder();

// Each returns the process exit status.
int run(const Options& options);

}  // namespace quillmere::app
