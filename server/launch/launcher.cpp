#include "launch/launcher.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::launch {

namespace fs = std::filesystem;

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
  return env;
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

Plan plan(UiMode mode, const Environment& env) {
  Plan result;
  if (mode == UiMode::none) return result;
  if (mode == UiMode::automatic || mode == UiMode::desktop) {
    if (auto shell = find_program("quillmere-desktop", env); shell && (env.has_display || mode == UiMode::desktop)) {
      result.kind = Plan::Kind::desktop;
      result.program = *shell;
      return result;
    }
  }
  if (env.has_display || mode == UiMode::browser) {
    if (auto opener = find_program("xdg-open", env)) {
      result.kind = Plan::Kind::browser;
      result.program = *opener;
      return result;
    }
  }
  return result;
}

std::string spawn_detached(const Plan& plan, const std::string& url) {
  if (plan.kind == Plan::Kind::print) return "nothing to start";
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::string program = plan.program.string();
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "MCP_WEB_URL=", 12) != 0) env_storage.emplace_back(*entry);
  }
  if (plan.kind == Plan::Kind::desktop) env_storage.push_back("MCP_WEB_URL=" + url);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  std::string url_arg = url;
  if (plan.kind == Plan::Kind::browser) argv.push_back(url_arg.data());
  argv.push_back(nullptr);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t middle = ::fork();
  if (middle < 0) {
    if (null_fd >= 0) ::close(null_fd);
    return std::string("fork failed: ") + std::strerror(errno);
  }
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(2, 1);  // stdout carries MCP: the child's chatter goes to stderr
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "could not start " + program;
  return {};
}

void Launcher::session_opened(const std::string& url, std::size_t pages_connected) {
  if (pages_connected > 0) return;  // the open page takes the new session
  auto now = std::chrono::steady_clock::now();
  if (last_launch_ && now - *last_launch_ < std::chrono::seconds(20)) {
    spdlog::info("a window was started moments ago; waiting for it to connect");
    return;
  }
  Plan chosen = plan(mode_, env_);
  if (chosen.kind != Plan::Kind::print) {
    std::string error = spawn_detached(chosen, url);
    if (error.empty()) {
      last_launch_ = now;
      spdlog::info("opened {} with {}", url, chosen.program.string());
      return;
    }
    spdlog::warn("could not open a window: {}", error);
  }
  spdlog::warn("open {} in a browser to answer the assistant", url);
}

}  // namespace quillmere::launch
