// The MCP clients `quillmere setup` knows, each with the registration in its own
// format: where the block goes, and the client's own time-out set long enough or,
// where a client's cut-off cannot be raised, QUILLMERE_CLIENT_DEADLINE below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/setup.hpp"

namespace quillmere::app {

struct SetupClient {
  std::string_view name;
  std::string_view about;  // one line for the list of clients
  std::string (*render)(const Registration&);
};

const std::vector<SetupClient>& setup_client_table();

// The seconds to give QUILLMERE_CLIENT_DEADLINE for a client that cuts a tool call
// off after `cutoff_seconds`: a margin below it, so the answer is out in time.
int deadline_below(int cutoff_seconds);

}  // namespace quillmere::app
