// Bringing up a page for a new session when none is connected: the desktop
// shell (beside this executable, else on PATH) with MCP_WEB_URL, else the
// browser, else the address printed on stderr. QUILLMERE_UI chooses.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::launch {

enum class UiMode { automatic, desktop, browser, none };
// Nothing when the text is not a known mode.
std::optional<UiMode> parse_ui_mode(std::string_view text);

struct Environment {
  std::filesystem::path own_folder;  // where this executable lives
  std::string path;                  // PATH
  bool has_display = false;          // DISPLAY or WAYLAND_DISPLAY set
};
Environment current_environment();

// The first executable file named `name` in `own_folder`, then along `path`.
std::optional<std::filesystem::path> find_program(std::string_view name, const Environment& env);

struct Plan {
  enum class Kind { desktop, browser, print } kind = Kind::print;
  std::filesystem::path program;
};
Plan plan(UiMode mode, const Environment& env);

// Starts `program url` (or the shell with MCP_WEB_URL=url) detached in its own
// session: nothing waits for it and it leaves no zombie. Its output goes to our
// stderr, never to stdout, which carries MCP. Returns an error text, empty on success.
std::string spawn_detached(const Plan& plan, const std::string& url);

class Launcher {
 public:
  Launcher(UiMode mode, Environment env) : mode_(mode), env_(std::move(env)) {}
  // Called for a new session. Opens a window only when no page is connected and
  // none was started moments ago (a starting window has not connected yet).
  void session_opened(const std::string& url, std::size_t pages_connected);

 private:
  UiMode mode_;
  Environment env_;
  std::optional<std::chrono::steady_clock::time_point> last_launch_;
};

}  // namespace quillmere::launch
