// The command line of `quillmere`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quillmere::app {

enum class Mode { help, version, serve, mcp, ask, setup, doctor };

struct Options {
  Mode mode = Mode::help;
  std::optional<unsigned short> port;                 // --port; else QUILLMERE_PORT; else 8765
  std::optional<unsigned short> mcp_port;             // serve/mcp --mcp-port; else QUILLMERE_MCP_PORT; else none
  std::string host;                                   // setup remote HOST
  bool demo = false;                                  // serve --demo
  std::string summary;                                // ask "summary"
  std::string project;                                // ask --project
  std::optional<double> timeout;                      // ask --timeout (seconds)
  std::string client;                                 // setup CLIENT
  std::optional<std::chrono::milliseconds> deadline;  // mcp --deadline (seconds); else QUILLMERE_CLIENT_DEADLINE
  bool alone = false;                                 // mcp --alone: neither join a running server nor be joined
};

// The options, or what is wrong with the command line.
Result<Options> parse_options(const std::vector<std::string_view>& args);
// A port number 0..65535, or nothing.
std::optional<unsigned short> parse_port(std::string_view text);
// The port to use: --port when given, else `env_port` (QUILLMERE_PORT) when
// set, else the default; an error when QUILLMERE_PORT is not a port number.
Result<unsigned short> chosen_port(const Options& options, std::string_view env_port);

// The MCP port's, as QUILLMERE_MCP_PORT gives it when `--mcp-port` does not;
// nothing when neither asks for one.
Result<std::optional<unsigned short>> chosen_mcp_port(const Options& options, std::string_view env_port);

std::string_view help_text();

}  // namespace quillmere::app
