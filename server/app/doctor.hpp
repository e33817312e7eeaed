// `quillmere doctor`: prints the checks of doctor/checks.hpp, one line each.
#pragma once

#include "app/options.hpp"

namespace quillmere::app {

// Exit status 0 when no check failed, 1 otherwise.
int run_doctor(const Options& options);

}  // namespace quillmere::app
