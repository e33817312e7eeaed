// The feedback page as an MCP Apps view: the `ui://` resource a client that
// shows views reads, and the link from the tool to it. Offered only to clients
// that declared the extension (client_abilities.hpp).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kViewUri = "ui://quillmere/feedback";

// `tool` with `_meta.ui.resourceUri` naming the view.
boost::json::object linked_to_view(boost::json::object tool);

// The `resources/list` result: the view, alone.
boost::json::object view_resources();

// The `resources/read` result for `params` (its `uri`), or why it cannot be read.
Result<boost::json::object> read_view_resource(const boost::json::object& params, const std::string& document);

}  // namespace quillmere::mcp
