// The door check for every request: a loopback Host with our port (stops DNS
// rebinding), our own Origin on every POST and WebSocket upgrade (stops other
// web pages from driving the server, e.g. running commands), and JSON bodies only.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::http {

struct GuardInput {
  std::string_view method;        // "GET", "POST", ...
  std::string_view host;          // the Host header, empty when absent
  std::string_view origin;        // the Origin header, empty when absent
  std::string_view content_type;  // the Content-Type header, empty when absent
  bool websocket_upgrade = false;
};

bool is_loopback_host(std::string_view host, unsigned short port);
bool is_own_origin(std::string_view origin, unsigned short port);

// Why the request is refused (for the log and the 403/415 body), empty when it may pass.
struct GuardVerdict {
  unsigned status = 0;  // 0 = allowed, else 403 or 415
  std::string reason;
};
GuardVerdict check_request(const GuardInput& input, unsigned short port);

}  // namespace quillmere::http
