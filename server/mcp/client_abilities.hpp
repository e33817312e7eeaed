// What the client says it can do, beyond the core protocol: read from the
// capabilities of `initialize`, or from the ones a 2026-07-28 request carries
// in its `_meta`.
#pragma once

#include <boost/json/object.hpp>
#include <string_view>

namespace quillmere::mcp {

// The MCP Apps extension: the client shows a server's HTML view in a sandboxed frame.
inline constexpr std::string_view kUiExtension = "io.modelcontextprotocol/ui";
inline constexpr std::string_view kViewMimeType = "text/html;profile=mcp-app";

struct ClientAbilities {
  bool views = false;  // shows MCP Apps views (`text/html;profile=mcp-app`)
  bool forms = false;  // shows form elicitations (`elicitation/create` in form mode)
};

// The abilities a capabilities record declares; anything malformed declares nothing.
ClientAbilities abilities_of(const boost::json::object& capabilities);
// The same for `initialize` params (their `capabilities` record).
ClientAbilities abilities_of_initialize(const boost::json::object& params);

}  // namespace quillmere::mcp
