#include "app/options.hpp"

#include <charconv>

#include "common/loopback.hpp"
#include "mcp/mcp_server.hpp"

namespace quillmere::app {

std::optional<unsigned short> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

Result<unsigned short> chosen_port(const Options& options, std::string_view env_port) {
  if (options.port) return *options.port;
  if (env_port.empty()) return kDefaultPort;
  if (auto parsed = parse_port(env_port)) return *parsed;
  return err("QUILLMERE_PORT=`" + std::string(env_port) + "` is not a port number (0 to 65535)");
}

Result<std::optional<unsigned short>> chosen_mcp_port(const Options& options, std::string_view env_port) {
  if (options.mcp_port) return options.mcp_port;
  if (env_port.empty()) return std::optional<unsigned short>();
  if (auto parsed = parse_port(env_port)) return parsed;
  return err("QUILLMERE_MCP_PORT=`" + std::string(env_port) + "` is not a port number (0 to 65535)");
}

namespace {

std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0)) return std::nullopt;
  return value;
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string_view>& args) {
  Options options;
  std::string error;  // the first thing wrong with the command line
  auto done = [&]() -> Result<Options> {
    if (!error.empty()) return err(error);
    return options;
  };
  if (args.empty()) {
    error = "no command given";
    return done();
  }
  std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") return done();
  if (command == "--version" || command == "-V") {
    options.mode = Mode::version;
    return done();
  }
  if (command == "serve") {
    options.mode = Mode::serve;
  } else if (command == "mcp") {
    options.mode = Mode::mcp;
  } else if (command == "ask") {
    options.mode = Mode::ask;
  } else if (command == "setup") {
    options.mode = Mode::setup;
  } else if (command == "doctor") {
    options.mode = Mode::doctor;
  } else {
    error = "unknown command `" + std::string(command) + "`";
    return done();
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      if (arg == name) {
        if (i + 1 >= args.size()) {
          error = std::string(name) + " needs a value";
          return std::nullopt;
        }
        return args[++i];
      }
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      // `setup --help` is the list of clients setup knows, which setup itself prints.
      if (options.mode == Mode::setup)
        options.client.clear();
      else
        options.mode = Mode::help;
      return done();
    }
    if (auto text = value("--port")) {
      options.port = parse_port(*text);
      if (!options.port) error = "--port needs a number from 0 to 65535, not `" + std::string(*text) + "`";
    } else if ((options.mode == Mode::serve || options.mode == Mode::mcp) && arg.starts_with("--mcp-port")) {
      if (auto text = value("--mcp-port")) {
        options.mcp_port = parse_port(*text);
        if (!options.mcp_port) error = "--mcp-port needs a number from 0 to 65535, not `" + std::string(*text) + "`";
      }
    } else if (options.mode == Mode::mcp && arg == "--alone") {
      options.alone = true;
    } else if (options.mode == Mode::serve && arg == "--demo") {
      options.demo = true;
    } else if (options.mode == Mode::ask && (arg.starts_with("--project"))) {
      if (auto text = value("--project")) options.project = std::string(*text);
    } else if (options.mode == Mode::ask && arg.starts_with("--timeout")) {
      if (auto text = value("--timeout")) {
        options.timeout = parse_seconds(*text);
        if (!options.timeout) error = "--timeout needs a positive number of seconds";
      }
    } else if (options.mode == Mode::mcp && arg.starts_with("--deadline")) {
      if (auto text = value("--deadline")) {
        auto deadline = mcp::parse_client_deadline(*text, "--deadline");
        if (deadline) {
          options.deadline = *deadline;
        } else {
          error = deadline.error().message;
        }
      }
    } else if (options.mode == Mode::setup && !arg.starts_with("--") && options.client.empty()) {
      options.client = std::string(arg);
    } else if (options.mode == Mode::setup && options.client == "remote" && !arg.starts_with("-") &&
               options.host.empty()) {
      options.host = std::string(arg);
    } else if (options.mode == Mode::ask && !arg.starts_with("--") && options.summary.empty()) {
      options.summary = std::string(arg);
    } else if (error.empty()) {
      error = "unexpected argument `" + std::string(arg) + "`";
    }
    if (!error.empty()) return done();
  }
  if (options.mode == Mode::ask && options.summary.empty()) error = "ask needs a summary to show";
  return done();
}

std::string_view help_text() {
  return R"(quillmere - the feedback server: an AI assistant asks, a person answers in a window.

Usage:
  quillmere mcp [--deadline SECONDS] [--mcp-port N] [--alone]
                                     Serve MCP on stdin/stdout (how assistants start it).
                                     Tool: interactive_feedback(project_directory, summary, timeout,
                                     session_id)
                                     When a feedback server already runs for the data folder
                                     (`quillmere serve`, or another assistant's `quillmere mcp`),
                                     the questions go to it, so they all wait in one window;
                                     if it goes away, this one serves them itself.
                                     --alone: always serve on its own, and let none join.
                                     --deadline: the client cuts tool calls after this many
                                     seconds; a call answers "still waiting" shortly before,
                                     and the next call naming the question picks it up.
  quillmere serve [--port N] [--mcp-port N] [--demo]
                                     Run the feedback server alone; --demo opens a sample
                                     session so the page can be looked at.
  quillmere ask "summary" [--project DIR] [--timeout SECONDS]
                                     Ask from a terminal or script; prints the reply.
                                     Exit status 0 on a reply, 2 on time-out, 1 on error.
  quillmere setup CLIENT             Print how to register quillmere with an MCP client;
                                     writes nothing. `quillmere setup --help` lists the
                                     clients (claude-code, codex, gemini, cursor, ...).
  quillmere setup remote [HOST]      The `ssh -R` line and the registration for an
                                     assistant on another machine (the MCP port, below).
  quillmere doctor [--port N]        Check why a window would not appear: display, desktop
                                     shell, WebKitGTK, fonts, port, data folder, browser,
                                     notifications; and whether each client registration
                                     found waits as long as a question. Exit status 0 when
                                     nothing failed, else 1.
  quillmere --help | --version

Options:
  --port N      Port on 127.0.0.1 (default 8765; 0 = any free port). When the port is
                taken the next free one is used. On start the server prints
                "listening on http://127.0.0.1:<port>" on stderr.
  --mcp-port N  Also serve MCP over HTTP on 127.0.0.1:N (0 = any free port) at /mcp,
                and nothing else there, for assistants on other machines reached
                through a forwarded port (`quillmere setup remote`). Every request
                needs "Authorization: Bearer <token>", the token kept in mcp-token in
                the data folder. Prints "mcp on http://127.0.0.1:<port>/mcp" on stderr.

Environment:
  QUILLMERE_PORT              port when --port is not given
  QUILLMERE_MCP_PORT          MCP port when --mcp-port is not given (default: none;
                              `setup remote` assumes 8766 when it is unset)
  QUILLMERE_DATA_DIR          folder for settings and history
                              (default $XDG_CONFIG_HOME/quillmere or ~/.config/quillmere)
  QUILLMERE_UI                desktop | browser | none: how a page is brought up for a new
                              session (default: the desktop shell when available, else the
                              browser, else the address is printed on stderr)
  QUILLMERE_WEB_DIR           serve static/, templates/ and locales/ from this folder
                              instead of the copies built in (page development)
  QUILLMERE_LOG               log level: trace, debug, info, warn, error, off (default info)
  QUILLMERE_COMMAND_TIMEOUT   seconds a page's command may run (default 600)
  QUILLMERE_PROGRESS_INTERVAL seconds between MCP progress notifications (default 30)
  QUILLMERE_CLIENT_DEADLINE   as mcp --deadline, when the option is not given
  QUILLMERE_PING_INTERVAL     seconds between pings to connected pages (default 30)
  QUILLMERE_PREWARM           1: start the desktop window hidden as the server starts, so
                              the first question finds it (default off)
  QUILLMERE_WINDOW_IDLE       seconds a closed (hidden) desktop window waits for the next
                              question before it ends (default 1800; 0: closing ends it)
  QUILLMERE_VIEW              off: offer no client the view inside its conversation
                              (default: offered to clients that show MCP Apps views)
  QUILLMERE_VIEW_WAIT         seconds a question shown in that view may go unread before a
                              window comes up anyway (default 5)
  CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS
                              read when Claude Code passes it on: its threshold for moving
                              a long call to the background (default 120000), which a call
                              from Claude Code answers "still waiting" before

Logs go to stderr; in mcp mode stdout carries only MCP messages.
)";
}

}  // namespace quillmere::app
