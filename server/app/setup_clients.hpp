// The MCP clients `quillmere setup` knows, each with the registration in its own
// format: where the block goes, and the client's own time-out set long enough or,
// where a client's cut-off cannot be raised, QUILLMERE_CLIENT_DEADLINE below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/client_limits.hpp"
#include "app/setup.hpp"

namespace quillmere::app {

struct SetupClient {
  std::string_view name;
  std::string_view about;  // one line for the list of clients
  std::string (*render)(const Registration&);
};

const std::vector<SetupClient>& setup_client_table();

}  // namespace quillmere::app
