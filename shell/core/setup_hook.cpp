/*
 * Sends the main window to MCP_WEB_URL when its bytes are UTF-8, the window exists and the address
 * parses; otherwise the outcome's note says why not.
 */
#include "setup_hook.hpp"

#include <glib.h>

#include <cstdlib>

#include "web_url.hpp"

namespace quillmere::shell {

SetupOutcome run_setup_hook(std::optional<std::string_view> raw_value, const WindowLookup& find_window, LineSink& out) {
  SetupOutcome outcome;
  if (!raw_value) {
    outcome.note = "MCP_WEB_URL is not set";
  } else if (!g_utf8_validate(raw_value->data(), static_cast<gssize>(raw_value->size()), nullptr)) {
    outcome.note = "MCP_WEB_URL is not valid UTF-8; ignored";
  } else {
    // Written after the UTF-8 check but before the address is parsed, so an address refused below
    // is still shown to the person.
    out.write_line(std::string(lines::kDetectedWebUrl) + std::string(*raw_value));
    WindowHandle* window = find_window ? find_window("main") : nullptr;
    if (!window) {
      outcome.note = "no window labelled \"main\"; MCP_WEB_URL not opened";
    } else if (auto url = parse_navigable_url(*raw_value); !url) {
      outcome.note = "MCP_WEB_URL \"" + std::string(*raw_value) + "\" not opened: " + url.error().message;
    } else {
      window->navigate(url.value());
      outcome.navigated_to = url.value();
    }
  }
  out.write_line(lines::kInitialised);
  return outcome;
}

std::optional<std::string> read_web_url_env() {
  const char* value = std::getenv("MCP_WEB_URL");
  if (!value) return std::nullopt;
  // Copied because a later setenv may overwrite getenv's storage.
  return std::string(value);
}

}  // namespace quillmere::shell
