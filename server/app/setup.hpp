// `quillmere setup CLIENT`: the registration an MCP client needs, printed for
// the person to paste. It writes no file: each client keeps its own settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/client_limits.hpp"

namespace quillmere::app {

struct Registration {
  std::string binary;                                    // absolute path of quillmere
  std::vector<std::pair<std::string, std::string>> env;  // variables the server needs
  int timeout_seconds = kRegisteredTimeoutSeconds;       // request time-out for clients that have one
  // `setup remote`: the machine the assistant runs on, the MCP port and its token.
  std::string remote_host{};
  unsigned short mcp_port = 0;
  std::string mcp_token{};
};

// The MCP port `setup remote` names when QUILLMERE_MCP_PORT is unset: the one
// after the page's default, so both fit in one memorable pair.
inline constexpr unsigned short kDefaultMcpPort = 8766;

// The clients `setup` knows, with a line about each, for the help text and errors.
const std::vector<std::pair<std::string_view, std::string_view>>& setup_clients();

// The text to print for `client`; nothing when the client is unknown.
std::optional<std::string> setup_text(std::string_view client, const Registration& registration);

// This binary and the environment of this session (the display, the user's bus)
// that a client starting the server without it would lose.
Registration current_registration();

// Prints the registration for `client` (or, without one, the list of clients on
// stdout; an unknown one is refused with the list on stderr and status 64). For
// `remote`, `host` is the assistant's machine and the token is read from (or made
// in) `token_file`. Exit status.
int run_setup(std::string_view client, std::string_view host, const std::filesystem::path& token_file);

}  // namespace quillmere::app
