// `quillmere setup CLIENT`: the registration an MCP client needs, printed for
// the person to paste. It writes no file: each client keeps its own settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::app {

struct Registration {
  std::string binary;                                    // absolute path of quillmere
  std::vector<std::pair<std::string, std::string>> env;  // variables the server needs
  int timeout_seconds = 900;                             // request time-out for clients that have one
};

// The clients `setup` knows, with a line about each, for the help text and errors.
const std::vector<std::pair<std::string_view, std::string_view>>& setup_clients();

// The text to print for `client`; nothing when the client is unknown.
std::optional<std::string> setup_text(std::string_view client, const Registration& registration);

// This binary and the environment of this session (the display, the user's bus)
// that a client starting the server without it would lose.
Registration current_registration();

// Prints the registration for `client` (or, without one, the list of clients on
// stdout; an unknown one is refused with the list on stderr and status 64). Exit status.
int run_setup(std::string_view client);

}  // namespace quillmere::app
