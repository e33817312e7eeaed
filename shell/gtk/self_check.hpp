// `quillmere-desktop --check`: opens the display and a web view without showing
// a window, loads a small page and reports. `quillmere doctor` runs it to learn
// whether a window can come up here, without putting one on the person's screen.
#pragma once

#include <string>

#include "common/result.hpp"

namespace quillmere::shell {

// The kind of display that worked ("X11" or "Wayland"), or why none did.
Result<std::string> check_display_and_web_view(int timeout_seconds);

}  // namespace quillmere::shell
