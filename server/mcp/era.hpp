// The two protocol eras served on one stdio stream. A client that opens with
// `initialize` speaks 2025-11-25 (or older) for the rest of the process; a
// request whose `_meta` names a protocol version is a 2026-07-28 request,
// served on its own: it carries the client's capabilities itself, every result
// says its `resultType`, and tasks are the `io.modelcontextprotocol/tasks`
// extension.
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "mcp/client_abilities.hpp"
#include "mcp/jsonrpc.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kModernProtocol = "2026-07-28";
inline constexpr std::string_view kTasksExtension = "io.modelcontextprotocol/tasks";

struct Era {
  bool modern = false;
  std::string version;        // the protocol version the request names (modern)
  bool tasks = false;         // the client takes tasks on this request (modern: the extension)
  std::string client_name;    // who asks, when the request says (modern)
  ClientAbilities abilities;  // what the request's capabilities declare (modern)
};

// The era of one request, read from its `_meta`.
Era era_of(const Request& request);

// A modern result: `resultType` (complete unless set) and the server's identity in `_meta`.
boost::json::object modern_result(boost::json::object result, const boost::json::object& server_info);

}  // namespace quillmere::mcp
