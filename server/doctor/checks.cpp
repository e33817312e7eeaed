#include "doctor/checks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/shell_check.hpp"
#include "doctor/client_timeouts.hpp"
#include "limits.hpp"
#include "process/run.hpp"

namespace quillmere::doctor {

namespace fs = std::filesystem;
using process::run_program;

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Check ok(std::string name, std::string detail) {
  return {std::move(name), Verdict::ok, std::move(detail), {}};
}
Check warn(std::string name, std::string detail, std::string fix) {
  return {std::move(name), Verdict::warn, std::move(detail), std::move(fix)};
}
Check fail(std::string name, std::string detail, std::string fix) {
  return {std::move(name), Verdict::fail, std::move(detail), std::move(fix)};
}

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
  auto newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

Check check_display(const Inputs& in) {
  const char* no_display_fix =
      "run the assistant from a desktop session (or pass DISPLAY / WAYLAND_DISPLAY to the server in the client's "
      "env); over SSH, open the address the server prints in a browser";
  if (!in.wayland_display.empty()) {
    fs::path socket = in.wayland_display.starts_with('/') ? fs::path(in.wayland_display)
                                                          : fs::path(in.runtime_dir) / in.wayland_display;
    std::error_code ec;
    if (fs::exists(socket, ec)) return ok("display", "Wayland (" + in.wayland_display + ", " + socket.string() + ")");
    if (in.display.empty())
      return fail("display", "Wayland display " + in.wayland_display + " has no socket at " + socket.string(),
                  "check WAYLAND_DISPLAY and XDG_RUNTIME_DIR in the client's env");
  }
  if (!in.display.empty()) {
    // A local display ":N" listens on /tmp/.X11-unix/XN; a remote one cannot be checked from here.
    if (in.display.starts_with(':')) {
      std::string number = in.display.substr(1, in.display.find('.') - 1);
      fs::path socket = fs::path("/tmp/.X11-unix") / ("X" + number);
      std::error_code ec;
      if (!fs::exists(socket, ec))
        return fail("display", "X11 display " + in.display + " has no server (" + socket.string() + " is missing)",
                    "start the X server, or set DISPLAY to the one you are logged in to");
    }
    return ok("display", "X11 (" + in.display + ")");
  }
  return fail("display", "no display: neither DISPLAY nor WAYLAND_DISPLAY is set", no_display_fix);
}

Check check_shell_binary(const Inputs& in, std::optional<fs::path>& shell) {
  shell = launch::find_program("quillmere-desktop", in.env);
  if (!shell) {
    return fail("desktop shell",
                "quillmere-desktop is neither beside quillmere (" + in.env.own_folder.string() + ") nor on PATH",
                "install the quillmere package, or keep build/bin/quillmere-desktop beside quillmere");
  }
  bool beside = shell->parent_path() == in.env.own_folder;
  return ok("desktop shell", shell->string() + (beside ? " (beside quillmere)" : " (found on PATH)"));
}

Check check_libraries(const fs::path& shell) {
  auto run = run_program({"ldd", shell.string()}, limits::kHelperTimeout);
  if (run.status < 0) return warn("WebKitGTK", "could not run ldd on " + shell.string(), "install libc-bin");
  std::istringstream lines(run.output);
  std::string missing, webkit;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("not found") != std::string::npos) {
      auto start = line.find_first_not_of(" \t");
      missing += (missing.empty() ? "" : ", ") + line.substr(start, line.find(' ', start) - start);
    } else if (line.find("libwebkit2gtk") != std::string::npos && webkit.empty()) {
      auto start = line.find_first_not_of(" \t");
      webkit = line.substr(start, line.find(' ', start) - start);
    }
  }
  if (!missing.empty())
    return fail("WebKitGTK", "missing libraries: " + missing, "sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0");
  return ok("WebKitGTK", (webkit.empty() ? std::string("libraries") : webkit) + " and the rest found");
}

Check check_shell_start(const fs::path& shell) {
  auto run = run_program({shell.string(), "--check"}, limits::kShellCheckTimeout);
  auto display = shell_ready_display(run.output);
  if (run.status == 0 && display) return ok("window start", "the desktop shell starts on " + std::string(*display));
  std::string why = run.status == -1
                        ? "it did not answer within " + std::to_string(limits::kShellCheckTimeout.count()) + " s"
                        : last_line(run.output);
  return fail("window start", "the desktop shell cannot start here: " + why,
              "run `quillmere-desktop --check` in the same session to see its messages; QUILLMERE_UI=browser "
              "uses the browser instead");
}

Check check_fonts() {
  auto cjk = run_program({"fc-list", ":lang=zh", "family"}, limits::kHelperTimeout);
  auto emoji = run_program({"fc-list", ":charset=1f600", "family"}, limits::kHelperTimeout);
  if (cjk.status < 0) return warn("fonts", "fc-list could not be run", "sudo apt install fontconfig");
  bool has_cjk = cjk.status == 0 && !cjk.output.empty();
  bool has_emoji = emoji.status == 0 && !emoji.output.empty();
  if (has_cjk && has_emoji)
    return ok("fonts", "Chinese: " + last_line(cjk.output) + "; emoji: " + last_line(emoji.output));
  std::string missing = has_cjk ? "emoji" : has_emoji ? "Chinese" : "Chinese and emoji";
  std::string package = has_cjk     ? "fonts-noto-color-emoji"
                        : has_emoji ? "fonts-noto-cjk"
                                    : "fonts-noto-cjk fonts-noto-color-emoji";
  return warn("fonts", "no " + missing + " font: such text shows as boxes", "sudo apt install " + package);
}

// The process listening on 127.0.0.1:`port` (or any address), from /proc.
std::string listener_of(unsigned short port) {
  std::string inode;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (inode.empty() && std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, node;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> node;
      auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16) == port) inode = node;
    }
  }
  if (inode.empty()) return "an unknown process";
  std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec).string() != wanted) continue;
      std::ifstream comm(proc.path() / "comm");
      std::string name;
      std::getline(comm, name);
      return name + " (process " + proc.path().filename().string() + ")";
    }
  }
  return "a process of another user";
}

Check check_port(const Result<unsigned short>& chosen) {
  if (!chosen)
    return fail("port", chosen.error().message + ": the server would not start",
                "set QUILLMERE_PORT to a number from 0 to 65535, or unset it for " + std::to_string(kDefaultPort));
  const unsigned short port = *chosen;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  int error = errno;
  if (fd >= 0) ::close(fd);
  std::string where = "127.0.0.1:" + std::to_string(port);
  if (free) return ok("port", where + " is free");
  if (error != EADDRINUSE)
    return warn("port", where + " cannot be used: " + std::strerror(error), "set QUILLMERE_PORT to another port");
  std::string owner = listener_of(port);
  if (owner.starts_with("quillmere "))
    return ok("port",
              where + " is taken by another quillmere, " + owner + ": a second assistant; the next free port is used");
  return warn("port", where + " is taken by " + owner + "; quillmere takes the next free port",
              "stop that program or set QUILLMERE_PORT to a free port");
}

Check check_data_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return fail("data folder", folder.string() + " cannot be created: " + ec.message(),
                "set QUILLMERE_DATA_DIR to a folder you can write");
  fs::path probe = folder / (".doctor-" + std::to_string(::getpid()));
  {
    std::ofstream out(probe);
    out << "probe";
    if (!out.flush()) {
      return fail("data folder", folder.string() + " is not writable",
                  "fix its permissions (chown/chmod) or set QUILLMERE_DATA_DIR to a folder you can write");
    }
  }
  fs::remove(probe, ec);
  std::string broken;
  int present = 0;
  for (const char* name : {"settings.json", "session-history.json", "log-level.json"}) {
    fs::path file = folder / name;
    if (!fs::exists(file, ec)) continue;
    ++present;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code parse_error;
    boost::json::parse(text.str(), parse_error);
    if (parse_error) broken += (broken.empty() ? "" : ", ") + std::string(name) + " (" + parse_error.message() + ")";
  }
  if (!broken.empty())
    return fail("data folder", "files that do not parse in " + folder.string() + ": " + broken,
                "move them aside; quillmere starts over with defaults");
  return ok("data folder", folder.string() + " is writable, " + std::to_string(present) + " file(s) parse");
}

Check check_browser(const Inputs& in) {
  if (auto opener = launch::find_program("xdg-open", in.env)) return ok("browser fallback", opener->string());
  return warn("browser fallback", "xdg-open is not on PATH: without the desktop window the address is only printed",
              "sudo apt install xdg-utils");
}

Check check_notifications(const Inputs& in) {
  std::string bus = in.bus_address;
  if (bus.empty() && !in.runtime_dir.empty() && fs::exists(fs::path(in.runtime_dir) / "bus"))
    bus = "unix:path=" + in.runtime_dir + "/bus";
  if (bus.empty())
    return warn("notifications", "no session D-Bus (DBUS_SESSION_BUS_ADDRESS unset, no $XDG_RUNTIME_DIR/bus)",
                "run from a desktop session; without it the page cannot raise system notifications");
  auto names = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
                           limits::kBusQueryTimeout);
  if (names.status < 0)
    return warn("notifications", "session D-Bus at " + bus + "; dbus-send is missing", "sudo apt install dbus-bin");
  if (names.status != 0)
    return warn("notifications", "the session D-Bus does not answer: " + last_line(names.output),
                "log in again to get a session bus");
  if (names.output.find("org.freedesktop.Notifications") != std::string::npos)
    return ok("notifications", "session D-Bus with a notification service");
  auto activatable = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"},
                                 limits::kBusQueryTimeout);
  if (activatable.output.find("org.freedesktop.Notifications") != std::string::npos)
    return ok("notifications", "session D-Bus; a notification service starts on demand");
  return warn("notifications", "session D-Bus without a notification service",
              "install a notification daemon (e.g. notification-daemon or dunst)");
}

}  // namespace

Inputs current_inputs(fs::path data_folder, Result<unsigned short> port) {
  Inputs in;
  in.env = launch::current_environment();
  in.display = env_text("DISPLAY");
  in.wayland_display = env_text("WAYLAND_DISPLAY");
  in.runtime_dir = env_text("XDG_RUNTIME_DIR");
  in.bus_address = env_text("DBUS_SESSION_BUS_ADDRESS");
  in.data_folder = std::move(data_folder);
  in.port = std::move(port);
  in.clients = {env_text("HOME"), env_text("CODEX_HOME"), env_text("CLINE_MCP_SETTINGS_PATH")};
  in.question_wait = limits::kFeedbackTimeout;
  return in;
}

std::vector<Check> run_checks(const Inputs& in, Scope scope) {
  std::vector<Check> checks;
  checks.push_back(check_display(in));
  bool display_ok = checks.back().verdict == Verdict::ok;
  std::optional<fs::path> shell;
  checks.push_back(check_shell_binary(in, shell));
  if (shell) {
    checks.push_back(check_libraries(*shell));
    bool libraries_ok = checks.back().verdict == Verdict::ok;
    if (scope.start_shell && display_ok && libraries_ok) checks.push_back(check_shell_start(*shell));
  }
  checks.push_back(check_fonts());
  if (scope.port) checks.push_back(check_port(in.port));
  checks.push_back(check_data_folder(in.data_folder));
  checks.push_back(check_browser(in));
  checks.push_back(check_notifications(in));
  if (scope.clients) {
    for (auto& check : client_timeout_checks(scan_clients(in.clients), in.question_wait))
      checks.push_back(std::move(check));
  }
  return checks;
}

std::string format(const Check& check) {
  const char* mark = check.verdict == Verdict::ok ? "[ok]  " : check.verdict == Verdict::warn ? "[warn]" : "[FAIL]";
  std::string line = std::string(mark) + " " + check.name + ": " + check.detail;
  if (!check.fix.empty()) line += "\n       fix: " + check.fix;
  return line;
}

bool all_well(const std::vector<Check>& checks) {
  for (const auto& check : checks)
    if (check.verdict == Verdict::fail) return false;
  return true;
}

}  // namespace quillmere::doctor
