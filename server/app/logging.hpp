#pragma once

namespace quillmere::app {

// All logs go to stderr (stdout may carry MCP); the level comes from QUILLMERE_LOG.
void set_up_logging();

}  // namespace quillmere::app
