// The door check of the MCP port. Unlike the page port it serves programs, not
// browsers, from wherever the port is forwarded to: any loopback Host with any
// port (a forwarded port's Host names the remote port), an Origin only from a
// loopback page when one is sent (a web page must not drive it), JSON bodies,
// no WebSocket, and above all the bearer token, which the remote machine's other
// users do not have.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "http/guard.hpp"

namespace quillmere::mcp_http {

// Success when the request may pass; 401 when the token is missing or wrong.
Result<void, http::Refusal> check_mcp_request(const http::GuardInput& input, std::string_view token);

}  // namespace quillmere::mcp_http
