#include "launch/launcher.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/logging.hpp"
#include "process/exit_watcher.hpp"
#include "process/spawn.hpp"

extern char** environ;

namespace quillmere::launch {

namespace fs = std::filesystem;
namespace asio = boost::asio;

std::optional<UiMode> parse_ui_mode(std::string_view text) {
  if (text.empty() || text == "auto") return UiMode::automatic;
  if (text == "desktop") return UiMode::desktop;
  if (text == "browser") return UiMode::browser;
  if (text == "none") return UiMode::none;
  return std::nullopt;
}

Environment current_environment() {
  Environment env;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) env.own_folder = self.parent_path();
  if (const char* path = std::getenv("PATH")) env.path = path;
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  env.has_display = set("DISPLAY") || set("WAYLAND_DISPLAY");
  const char* prewarm = std::getenv("QUILLMERE_PREWARM");
  auto wanted = parse_prewarm(prewarm ? prewarm : "");
  if (!wanted) spdlog::warn("QUILLMERE_PREWARM=`{}` is not 1 or 0; no window is started ahead of questions", prewarm);
  env.prewarm = wanted.value_or(false);
  return env;
}

std::optional<bool> parse_prewarm(std::string_view text) {
  if (text.empty() || text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name, const Environment& env) {
  auto usable = [](const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
  };
  if (!env.own_folder.empty() && usable(env.own_folder / name)) return env.own_folder / name;
  std::string_view rest = env.path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (!folder.empty() && usable(fs::path(folder) / name)) return fs::path(folder) / name;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Plan plan(UiMode mode, const Environment& env, std::optional<Plan::Kind> after) {
  Plan result;
  if (mode == UiMode::none) return result;
  bool desktop_tried = after.has_value();
  bool browser_tried = after && *after != Plan::Kind::desktop;
  if (!desktop_tried && (mode == UiMode::automatic || mode == UiMode::desktop)) {
    if (auto shell = find_program("quillmere-desktop", env); shell && (env.has_display || mode == UiMode::desktop)) {
      result.kind = Plan::Kind::desktop;
      result.program = *shell;
      return result;
    }
  }
  if (!browser_tried && (env.has_display || mode == UiMode::browser)) {
    if (auto opener = find_program("xdg-open", env)) {
      result.kind = Plan::Kind::browser;
      result.program = *opener;
      return result;
    }
  }
  return result;
}

Result<Started> spawn_child(const Plan& plan, const std::string& url, bool hidden) {
  if (plan.kind == Plan::Kind::print) return err("nothing to start");
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "MCP_WEB_URL=", 12) != 0) env.emplace_back(*entry);
  }
  process::ChildSpec child;
  child.argv = {plan.program.string()};
  child.env = std::move(env);
  child.new_session = true;
  Started started;
  if (plan.kind == Plan::Kind::browser) {
    child.argv.push_back(url);
  } else {
    child.env->push_back("MCP_WEB_URL=" + url);
    child.argv.emplace_back("--served");
    if (hidden) child.argv.emplace_back("--hidden");
    auto line = ShellLine::open();
    if (!line) return line.error();
    started.line = std::move(line->server_end);
    child.input = line->shell_end;
  }
  auto pid = process::spawn(child);
  if (child.input >= 0) ::close(child.input);  // the shell holds its end now (or nobody does)
  if (!pid) return pid.error();
  started.pid = *pid;
  return started;
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  return "wait status " + std::to_string(status);
}

// One process we started, reaped when it exits.
struct Launcher::Child {
  std::shared_ptr<process::ExitWatcher> exit_watcher;
  Plan::Kind kind = Plan::Kind::print;
  ShellLine line;  // the desktop shell's; closing it ends the shell
};

Launcher::Launcher(asio::io_context& io, UiMode mode, Environment env, std::string url, Hooks hooks,
                   std::chrono::milliseconds connect_wait)
    : io_(io),
      mode_(mode),
      env_(std::move(env)),
      url_(std::move(url)),
      hooks_(std::move(hooks)),
      connect_wait_(connect_wait),
      connect_deadline_(io) {}

Launcher::~Launcher() {
  run_without_throwing("letting go of the started windows", [this] {
    connect_deadline_.cancel();
    for (auto& [pid, child] : children_) child->exit_watcher->cancel();
  });
}

std::optional<pid_t> Launcher::starting() const {
  return starting_;
}

std::optional<pid_t> Launcher::kept() const {
  return kept_;
}

void Launcher::server_started() {
  if (!env_.prewarm) return;
  Plan chosen = plan(mode_, env_);
  if (chosen.kind != Plan::Kind::desktop) {
    spdlog::info("QUILLMERE_PREWARM: no desktop window to start here; the first question brings up a page");
    return;
  }
  spdlog::info("QUILLMERE_PREWARM: starting the desktop window hidden, for the first question");
  bring_up(chosen, true);
}

void Launcher::session_opened() {
  if (starting_) {
    spdlog::info("the window started for the previous question (process {}) is on its way; waiting for it", *starting_);
    return;
  }
  if (kept_) {
    if (hooks_.pages_connected() > 0 && show_kept()) return;
    if (kept_) retire_kept("its page is no longer connected");
  } else if (hooks_.pages_connected() > 0 && !window_just_ended()) {
    return;  // a page in a browser takes the session and presents itself
  }
  bring_up(plan(mode_, env_));
}

// A window that just ended may still count as a connected page until its
// socket is seen closed: that page cannot show a question.
bool Launcher::window_just_ended() const {
  return window_ended_at_ && std::chrono::steady_clock::now() - *window_ended_at_ < limits::kWindowGoneGrace;
}

void Launcher::page_connected() {
  if (!starting_) return;
  spdlog::info("the window started as process {} has connected", *starting_);
  bool hidden = starting_hidden_ && starting_ == kept_;
  starting_.reset();
  connect_deadline_.cancel();
  // A window started hidden ahead of the first question, which came while it loaded.
  if (hidden && hooks_.session_waiting() && !show_kept()) bring_up(plan(mode_, env_));
}

// Tells the kept shell a question came; false (after retiring it) when it no longer listens.
bool Launcher::show_kept() {
  auto it = children_.find(*kept_);
  auto told = it == children_.end() ? Result<>(err("it has ended")) : it->second->line.send_show();
  if (told) {
    spdlog::info("showing the window (process {}) for the question", *kept_);
    return true;
  }
  retire_kept(told.error().message);
  return false;
}

// Ends the kept shell (its line closed, then its process group told to end) so a fresh one replaces it.
void Launcher::retire_kept(std::string_view why) {
  pid_t pid = *kept_;
  kept_.reset();
  spdlog::warn("replacing the window (process {}): {}", pid, why);
  if (auto it = children_.find(pid); it != children_.end()) {
    it->second->line.close();
    if (::kill(-pid, SIGTERM) != 0 && errno != ESRCH)
      spdlog::warn("could not end the window's processes (group {}): {}", pid, std::strerror(errno));
  }
}

void Launcher::bring_up(const Plan& chosen, bool hidden) {
  Plan next = chosen;
  while (next.kind != Plan::Kind::print) {
    auto started = spawn_child(next, url_, hidden);
    if (started) {
      pid_t pid = started->pid;
      spdlog::info("opened {} with {} (process {}{})", url_, next.program.string(), pid, hidden ? ", hidden" : "");
      starting_ = pid;
      starting_kind_ = next.kind;
      starting_hidden_ = hidden;
      watch(pid, next.kind, std::move(started->line));
      if (next.kind == Plan::Kind::desktop) kept_ = pid;
      connect_deadline_.expires_after(connect_wait_);
      connect_deadline_.async_wait([this, pid](const boost::system::error_code& ec) {
        if (ec || starting_ != pid) return;
        starting_failed("process " + std::to_string(pid) + " has not connected within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(connect_wait_).count()) + " s");
      });
      return;
    }
    spdlog::warn("could not open a window: {}", started.error().message);
    next = plan(mode_, env_, next.kind);
  }
  print_address();
}

void Launcher::print_address() {
  spdlog::warn("no window could be brought up: open {} in a browser to answer the assistant", url_);
  if (hooks_.explain) hooks_.explain();
}

void Launcher::starting_failed(std::string why) {
  Plan::Kind failed = starting_kind_;
  std::optional<pid_t> failed_pid = starting_;
  starting_.reset();
  connect_deadline_.cancel();
  const char* what = failed == Plan::Kind::desktop ? "the desktop window" : "the browser";
  if (hooks_.pages_connected() > 0 || !hooks_.session_waiting()) {
    spdlog::info("{} did not connect ({}); nothing is waiting for it any more", what, why);
    return;
  }
  spdlog::warn("{} did not come up: {}; trying the next way", what, why);
  if (kept_ && kept_ == failed_pid) retire_kept("it did not come up in time");
  bring_up(plan(mode_, env_, failed));
}

void Launcher::watch(pid_t pid, Plan::Kind kind, ShellLine line) {
  auto child = std::make_unique<Child>();
  child->kind = kind;
  child->line = std::move(line);
  // Polled every 200 ms where the kernel has no pidfd: a window takes longer than that to start.
  child->exit_watcher = process::ExitWatcher::watch(
      io_, pid, std::chrono::milliseconds(200), [this, pid](std::optional<int> status) { child_exited(pid, status); });
  children_.emplace(pid, std::move(child));
}

void Launcher::child_exited(pid_t pid, std::optional<int> status) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  Plan::Kind kind = it->second->kind;
  children_.erase(it);
  if (kept_ == pid) kept_.reset();
  if (kind == Plan::Kind::desktop) window_ended_at_ = std::chrono::steady_clock::now();
  std::string how = status ? describe_wait_status(*status) : "its status unknown";
  if (starting_ != pid) {
    spdlog::info("{} (process {}) ended: {}", kind == Plan::Kind::desktop ? "the desktop window" : "the browser opener",
                 pid, how);
    return;
  }
  // The browser opener hands the page to the browser and exits; success means the page is on its way.
  if (kind == Plan::Kind::browser && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    spdlog::info("the browser opener (process {}) handed the page to the browser", pid);
    return;
  }
  starting_failed("process " + std::to_string(pid) + " ended before its page connected (" + how + ")");
}

}  // namespace quillmere::launch
