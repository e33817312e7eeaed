#include "mcp_http/door.hpp"

#include <cctype>
#include <string>

#include "mcp_http/token.hpp"

namespace quillmere::mcp_http {

namespace {

constexpr std::string_view kBearer = "Bearer ";

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void, http::Refusal> check_mcp_request(const http::GuardInput& input, std::string_view token) {
  if (!http::is_loopback_host(input.host)) {
    return http::Refusal{403, "Host `" + std::string(input.host) + "` is not a loopback name"};
  }
  if (!input.origin.empty() && !http::is_loopback_origin(input.origin)) {
    return http::Refusal{403, "Origin `" + std::string(input.origin) + "` is not a loopback origin"};
  }
  if (input.websocket_upgrade) return http::Refusal{404, "This port serves MCP at /mcp only"};
  // The header is never logged or echoed: it holds the secret.
  if (!starts_with_no_case(input.authorization, kBearer)) {
    return http::Refusal{401, "A bearer token is required (Authorization: Bearer <the token in mcp-token>)"};
  }
  if (token.empty() || !same_secret(input.authorization.substr(kBearer.size()), token)) {
    return http::Refusal{401, "The bearer token is wrong"};
  }
  if (input.method == "POST") {
    std::string_view type = input.content_type.substr(0, input.content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (!starts_with_no_case(type, "application/json") || type.size() != std::string_view("application/json").size()) {
      return http::Refusal{415, "MCP messages must be sent as application/json"};
    }
  }
  return {};
}

}  // namespace quillmere::mcp_http
