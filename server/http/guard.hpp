// The door check for every request, for browsers: a loopback name in Host with
// any port (stops DNS rebinding, lets a forwarded port such as
// `ssh -L 9041:127.0.0.1:8765` work), an Origin that is the same origin as that
// Host (or our own) on every POST and WebSocket upgrade (stops other web pages,
// including ones on other local ports, from driving the server, e.g. running
// commands), and JSON bodies only. Local programs are stopped by the peer-owner
// check (peer_owner.hpp), which runs before this.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::http {

struct GuardInput {
  std::string_view method;        // "GET", "POST", ...
  std::string_view host;          // the Host header, empty when absent
  std::string_view origin;        // the Origin header, empty when absent
  std::string_view content_type;  // the Content-Type header, empty when absent
  bool websocket_upgrade = false;
  std::string_view authorization{};  // the Authorization header (the MCP port's check reads it)
};

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool is_loopback_host(std::string_view host);
// "http://" + a loopback name with the server's own `port`.
bool is_own_origin(std::string_view origin, unsigned short port);
// "http://" or "https://" + a loopback name, with any port (or none).
bool is_loopback_origin(std::string_view origin);
// "http://" + exactly `host` (names compare without case).
bool is_same_origin(std::string_view origin, std::string_view host);

// Why a request is refused: the status (401, 403, 404 or 415) and the reason for the log and the body.
struct Refusal {
  unsigned status = 403;
  std::string reason;
};
// Success when the request may pass.
Result<void, Refusal> check_request(const GuardInput& input, unsigned short port);

}  // namespace quillmere::http
