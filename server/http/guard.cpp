#include "http/guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/loopback.hpp"

namespace quillmere::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// Splits "name:port" (the port may be absent); false when the port is not a port.
bool split_authority(std::string_view authority, std::string_view& name, std::string_view& port) {
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.back() == ']') {
    name = authority;
    port = {};
    return true;
  }
  name = authority.substr(0, colon);
  port = authority.substr(colon + 1);
  return is_port(port);
}

bool is_loopback_name(std::string_view name) {
  for (auto known : kLoopbackNames) {
    if (iequals(name, known)) return true;
  }
  return false;
}

constexpr std::string_view kScheme = "http://";

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string_view name, port;
  return split_authority(host, name, port) && is_loopback_name(name);
}

bool is_own_origin(std::string_view origin, unsigned short port) {
  if (origin.size() <= kScheme.size() || !iequals(origin.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view name, origin_port;
  return split_authority(origin.substr(kScheme.size()), name, origin_port) && is_loopback_name(name) &&
         origin_port == std::to_string(port);
}

bool is_loopback_origin(std::string_view origin) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) continue;
    return is_loopback_host(origin.substr(scheme.size()));
  }
  return false;
}

bool is_same_origin(std::string_view origin, std::string_view host) {
  if (host.empty() || origin.size() <= kScheme.size() || !iequals(origin.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  return iequals(origin.substr(kScheme.size()), host);
}

Result<void, Refusal> check_request(const GuardInput& input, unsigned short port) {
  if (!is_loopback_host(input.host)) {
    return Refusal{403, "Host `" + std::string(input.host) + "` is not a loopback name"};
  }
  bool needs_origin = input.websocket_upgrade || input.method == "POST" || input.method == "PUT" ||
                      input.method == "DELETE" || input.method == "PATCH";
  if (needs_origin && !is_same_origin(input.origin, input.host) && !is_own_origin(input.origin, port)) {
    return Refusal{403, input.origin.empty() ? "Origin header missing"
                                             : "Origin `" + std::string(input.origin) +
                                                   "` is neither the page's own origin nor this server's"};
  }
  if (input.method == "POST") {
    std::string_view type = input.content_type.substr(0, input.content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (!iequals(type, "application/json")) {
      return Refusal{415, "POST bodies must be sent as application/json"};
    }
  }
  return {};
}

}  // namespace quillmere::http
