// quillmere-desktop: the native window for the Quillmere feedback page.
//
// Start-up: logging from QUILLMERE_LOG, the start-up line, the managed state
// and the command dispatcher, then the window shell, whose setup hook honours
// MCP_WEB_URL. The window's launch page takes over from there. With --served
// the window's life follows the feedback server that started it (window_life.hpp).
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app_state.hpp"
#include "commands.hpp"
#include "common/logging.hpp"
#include "common/shell_check.hpp"
#include "config.hpp"
#include "line_writer.hpp"
#include "self_check.hpp"
#include "setup_hook.hpp"
#include "shell_assets.hpp"
#include "trace.hpp"
#include "web_url.hpp"
#include "window_life.hpp"
#include "window_shell.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: quillmere-desktop [--help | --version | --check | --served [--hidden]]\n"
    "\n"
    "Opens the Quillmere desktop window. It shows a launch page that waits for the\n"
    "feedback server on http://127.0.0.1:8765 and then moves to the server's page.\n"
    "\n"
    "  --check   open the display and a web view without showing a window, load a\n"
    "            small page, print \"quillmere-desktop: ready on X11\" (or Wayland)\n"
    "            and exit 0; exit 1 with the reason when that fails\n"
    "  --served  started by a feedback server, which writes \"show\" lines on standard\n"
    "            input: closing the window hides it, a question shows it again; the\n"
    "            shell ends when standard input closes (the server ended) or after\n"
    "            QUILLMERE_WINDOW_IDLE seconds hidden\n"
    "  --hidden  with --served: start with the window hidden, for the first question\n"
    "\n"
    "Environment:\n"
    "  MCP_WEB_URL            open this http(s) page at once instead of waiting\n"
    "  QUILLMERE_LOG          log level on standard error: trace, debug, info (default),\n"
    "                         warn, error, critical, off\n"
    "  QUILLMERE_SHELL_TRACE  1: write a trace line per page event on standard error\n"
    "  QUILLMERE_DEVTOOLS     set: enable the web inspector\n"
    "  QUILLMERE_WINDOW_IDLE  with --served: seconds the hidden window waits for a\n"
    "                         question before the shell ends (default 1800; 0: closing\n"
    "                         the window ends the shell)\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere::shell;
  bool served = false;
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("quillmere-desktop %s\n", std::string(app_config().identity.version).c_str());
      return 0;
    }
    if (arg == "--check") {
      auto kind = check_display_and_web_view(20);
      if (!kind) {
        std::fprintf(stderr, "quillmere-desktop: %s\n", kind.error().message.c_str());
        return 1;
      }
      std::printf("%s\n", quillmere::shell_ready_line(kind.value()).c_str());
      return 0;
    }
    if (arg == "--served" || arg == "--hidden") {
      (arg == "--served" ? served : hidden) = true;
      continue;
    }
    std::fprintf(stderr, "quillmere-desktop: unknown argument \"%s\" (see --help)\n", argv[i]);
    return 2;
  }

  const char* idle_text = std::getenv("QUILLMERE_WINDOW_IDLE");
  auto life = choose_life(served, hidden, idle_text ? std::optional<std::string_view>(idle_text) : std::nullopt);
  if (!life) {
    std::fprintf(stderr, "quillmere-desktop: %s (see --help)\n", life.error().message.c_str());
    return 2;
  }

  // Whoever started the shell may stop reading its standard output; a line
  // written then must fail quietly instead of killing the window.
  std::signal(SIGPIPE, SIG_IGN);

  quillmere::set_up_logging("quillmere-desktop", "%Y-%m-%d %H:%M:%S.%e %l [desktop] %v");
  trace::enable_from_env();
  spdlog::debug("starting");
  if (!life.value().warning.empty()) spdlog::warn("{}", life.value().warning);

  StdoutLineSink out;
  out.write_line(lines::kStarting);

  static const AppState state{.web_url = "", .desktop_mode = false};
  CommandDispatcher dispatcher(state, out);

  ShellRun run;
  run.config = &app_config();
  run.assets = &quillmere::assets::shell_assets();
  run.dispatcher = &dispatcher;
  run.life = life.value().options;
  auto web_url = read_web_url_env();
  // The page MCP_WEB_URL names is the feedback server's: its origin may use the bridge.
  if (web_url)
    if (auto url = parse_navigable_url(*web_url))
      if (auto origin = origin_of(url.value())) run.trusted.add(origin.value());
  run.setup = [&](const WindowLookup& find_window) {
    auto outcome = run_setup_hook(web_url, find_window, out);
    if (!outcome.note.empty()) spdlog::info("setup: {}", outcome.note);
  };

  auto result = run_window_shell(run);
  if (!result) {
    std::fprintf(stderr, "quillmere-desktop: running the desktop application failed: %s\n",
                 result.error().message.c_str());
    return 1;
  }
  return result.value();
}
