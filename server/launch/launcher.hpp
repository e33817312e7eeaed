// Bringing up a page for a new session when none is connected: the desktop
// shell (beside this executable, else on PATH) with MCP_WEB_URL, else the
// browser, else the address printed on stderr. QUILLMERE_UI chooses.
//
// A started window is watched until its page connects: while it starts, a
// second session waits for it instead of starting another; when its process
// exits first (a crash, a refused display) the next way up is tried at once.
//
// The desktop shell is kept: started with --served on a line of its own
// (shell_line.hpp), it hides when the person closes it and stays connected, and
// each question tells it to show itself again. A kept shell whose page is no
// longer connected when a question comes (its web process crashed, say) is
// ended and a fresh one started. With QUILLMERE_PREWARM=1 the shell is started
// hidden as the server starts, so even the first question finds it.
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
#include "launch/shell_line.hpp"
#include "limits.hpp"

namespace quillmere::launch {

enum class UiMode { automatic, desktop, browser, none };
// Nothing when the text is not a known mode.
std::optional<UiMode> parse_ui_mode(std::string_view text);

struct Environment {
  std::filesystem::path own_folder;  // where this executable lives
  std::string path;                  // PATH
  bool has_display = false;          // DISPLAY or WAYLAND_DISPLAY set
  bool prewarm = false;              // QUILLMERE_PREWARM=1: start the window hidden as the server starts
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

// QUILLMERE_PREWARM's value: "1" on, unset, empty or "0" off; nothing for anything else.
std::optional<bool> parse_prewarm(std::string_view text);

struct Started {
  pid_t pid = -1;
  ShellLine line;  // the desktop shell's line; not open for the browser opener
};
// Starts `program url`, or the shell with MCP_WEB_URL=url as `--served`
// (`--hidden` too when `hidden`) on a line of its own, in a session of its own,
// so a Ctrl-C meant for the server does not close the window. Its output goes
// to our stderr, never to stdout, which carries MCP.
Result<Started> spawn_child(const Plan& plan, const std::string& url, bool hidden = false);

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

  // The server is listening: with QUILLMERE_PREWARM=1, the desktop window starts hidden.
  void server_started();
  // A new session (asked now, or waiting behind another). Shows the kept
  // window; else brings up a page unless one is connected (it presents itself)
  // or a window started for an earlier session is still on its way.
  void session_opened();
  // A page connected: the window on its way has arrived.
  void page_connected();

  // The window started and not yet connected, if any (for tests and the log).
  std::optional<pid_t> starting() const;
  // The desktop shell the server keeps, if any (for tests and the log).
  std::optional<pid_t> kept() const;

 private:
  struct Child;
  void bring_up(const Plan& chosen, bool hidden = false);
  bool show_kept();
  void retire_kept(std::string_view why);
  void watch(pid_t pid, Plan::Kind kind, ShellLine line);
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
  bool starting_hidden_ = false;
  std::optional<pid_t> kept_;
  std::optional<std::chrono::steady_clock::time_point> window_ended_at_;
  bool window_just_ended() const;
  boost::asio::steady_timer connect_deadline_;
};

}  // namespace quillmere::launch
