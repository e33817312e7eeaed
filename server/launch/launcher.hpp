// Bringing up a page for a new session when none is connected: the desktop
// shell (beside this executable, else on PATH) with MCP_WEB_URL, else the
// browser, else the address printed on stderr. QUILLMERE_UI chooses.
//
// A started window is watched until its page connects: while it starts, a
// second session waits for it instead of starting another; when its process
// exits first (a crash, a refused display) the next way up is tried at once.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "limits.hpp"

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
// The first way up for `mode`; `after` skips the ways up to and including that one
// (the desktop window failed: what comes after it).
Plan plan(UiMode mode, const Environment& env, std::optional<Plan::Kind> after = std::nullopt);

// Starts `program url` (or the shell with MCP_WEB_URL=url) in a session of its
// own, so a Ctrl-C meant for the server does not close the window. Its output
// goes to our stderr, never to stdout, which carries MCP. The child's pid.
Result<pid_t> spawn_child(const Plan& plan, const std::string& url);

// A way to say why an exit status ended a process ("exit status 3", "signal 11 (Segmentation fault)").
std::string describe_wait_status(int status);

class Launcher {
 public:
  struct Hooks {
    std::function<std::size_t()> pages_connected;
    std::function<bool()> session_waiting;  // a session is open and unanswered
    // Nothing could be brought up: explain in the log why (the doctor's checks).
    std::function<void()> explain;
  };
  Launcher(boost::asio::io_context& io, UiMode mode, Environment env, std::string url, Hooks hooks,
           std::chrono::milliseconds connect_wait = limits::kWindowConnectWait);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // A new session. Brings up a page unless one is connected (it presents itself)
  // or a window started for an earlier session is still on its way.
  void session_opened();
  // A page connected: the window on its way has arrived.
  void page_connected();

  // The window started and not yet connected, if any (for tests and the log).
  std::optional<pid_t> starting() const;

 private:
  struct Child;
  void bring_up(const Plan& chosen);
  void watch(pid_t pid, Plan::Kind kind);
  void child_exited(pid_t pid, std::optional<int> status);
  void starting_failed(std::string why);
  void print_address();

  boost::asio::io_context& io_;
  UiMode mode_;
  Environment env_;
  std::string url_;
  Hooks hooks_;
  std::chrono::milliseconds connect_wait_;
  std::map<pid_t, std::unique_ptr<Child>> children_;
  std::optional<pid_t> starting_;
  Plan::Kind starting_kind_ = Plan::Kind::print;
  boost::asio::steady_timer connect_deadline_;
};

}  // namespace quillmere::launch
