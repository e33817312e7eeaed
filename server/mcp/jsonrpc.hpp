// JSON-RPC 2.0 framing for MCP over stdio: one message per line.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::mcp {

namespace error_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int unsupported_protocol = -32022;  // 2026-07-28: the request's protocol version
}  // namespace error_code

struct Request {
  boost::json::value id;  // string or integer
  std::string method;
  boost::json::object params;
};
struct Notification {
  std::string method;
  boost::json::object params;
};
// The client's answer to a request of ours.
struct ClientResponse {
  boost::json::value id;
  boost::json::object result;                // empty when it answered with an error
  std::optional<boost::json::object> error;  // `code` and `message`, as JSON-RPC gives them
};
struct Invalid {
  boost::json::value id;  // null when the id could not be read
  int code;
  std::string message;
};
using Message = std::variant<Request, Notification, ClientResponse, Invalid>;

// One outgoing message: whole text, or pieces that point into `owner` (so a
// large answer is written out without being copied into one buffer first).
struct Outgoing {
  std::string text;
  std::shared_ptr<const void> owner;
  std::vector<std::string_view> parts;
  std::string joined() const;
};

// `inner` with text before and after it, without copying what `inner` points into.
Outgoing wrap(std::string before, Outgoing inner, std::string after);
// The start of a JSON-RPC answer to `id`, up to where its result goes.
std::string result_prefix(const boost::json::value& id);

// The answer to a line too long to read (logged): JSON-RPC's answer to a
// request it cannot read carries a null id.
std::string overlong_line_error(std::size_t bytes, std::size_t limit);

// An answer to a request whose id a relay renamed to a number of its own (so
// that clients choosing the same ids never get each other's answers): that
// number, and where it ends in the message's first piece.
struct RenamedAnswer {
  std::uint64_t id = 0;
  std::size_t end = 0;
};
std::optional<RenamedAnswer> renamed_answer(const Outgoing& message);
// `message` answering the client's own `id` again.
Outgoing with_client_id(Outgoing message, const RenamedAnswer& answer, const boost::json::value& id);

// Classifies one line of input.
Message parse_message(std::string_view line);

std::string result_line(const boost::json::value& id, boost::json::value result);
std::string error_line(const boost::json::value& id, int code, std::string_view message,
                       boost::json::value data = nullptr);
std::string notification_line(std::string_view method, boost::json::object params);

}  // namespace quillmere::mcp
