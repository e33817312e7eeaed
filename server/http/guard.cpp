#include "http/guard.hpp"

#include "common/loopback.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillmere::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}


bool is_loopback_authority(std::string_view authority, unsigned short port) {
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || (authority.back() == ']')) return false;  // the port must be given
  std::string_view name = authority.substr(0, colon);
  std::string_view port_text = authority.substr(colon + 1);
  if (port_text != std::to_string(port)) return false;
  for (auto known : kLoopbackNames) {
    if (iequals(name, known)) return true;
  }
  return false;
}

}  // namespace

bool is_loopback_host(std::string_view host, unsigned short port) { return is_loopback_authority(host, port); }

bool is_own_origin(std::string_view origin, unsigned short port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) return false;
  return is_loopback_authority(origin.substr(scheme.size()), port);
}

GuardVerdict check_request(const GuardInput& input, unsigned short port) {
  if (!is_loopback_host(input.host, port)) {
    return {403, "Host `" + std::string(input.host) + "` is not this server's loopback address"};
  }
  bool needs_origin = input.websocket_upgrade || input.method == "POST" || input.method == "PUT" ||
                      input.method == "DELETE" || input.method == "PATCH";
  if (needs_origin && !is_own_origin(input.origin, port)) {
    return {403, input.origin.empty() ? "Origin header missing" : "Origin `" + std::string(input.origin) +
                                                                      "` is not this server's own origin"};
  }
  if (input.method == "POST") {
    std::string_view type = input.content_type.substr(0, input.content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (!iequals(type, "application/json")) {
      return {415, "POST bodies must be sent as application/json"};
    }
  }
  return {};
}

}  // namespace quillmere::http
