// The setup hook, run once right after the window "main" exists: honours
// MCP_WEB_URL, then announces that the application is initialised. It completes
// on every path; a bad value is logged and leaves the launch page in charge.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "line_writer.hpp"

namespace quillmere::shell {

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  // Asks the window's web view to load `url`.
  virtual void navigate(const std::string& url) = 0;
};

using WindowLookup = std::function<WindowHandle*(std::string_view label)>;

struct SetupOutcome {
  std::optional<std::string> navigated_to;  // the address handed to the window, if any
  std::string note;                         // why nothing was navigated (for the log), or empty
};

// `raw_value` is the environment variable's bytes, or nothing when it is unset.
SetupOutcome run_setup_hook(std::optional<std::string_view> raw_value, const WindowLookup& find_window, LineSink& out);

// Reads MCP_WEB_URL from the process environment.
std::optional<std::string> read_web_url_env();

}  // namespace quillmere::shell
