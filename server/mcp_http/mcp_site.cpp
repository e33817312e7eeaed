#include "mcp_http/mcp_site.hpp"

#include "mcp_http/door.hpp"

namespace quillmere::mcp_http {

namespace {

std::vector<http::Route> mcp_routes(Endpoint& endpoint) {
  return {http::Route{http::Method::any, "/mcp", limits::kMcpHttpBody,
                      [&endpoint](const http::RouteRequest& request, http::Respond respond) {
                        endpoint.handle(request, std::move(respond));
                      },
                      true}};
}

}  // namespace

McpSite::McpSite(boost::asio::io_context& io, sessions::Registry& registry, channel::Hub& hub, mcp::Options options,
                 std::string token)
    : endpoint_(io, registry, std::move(options)),
      server_(io, http::Router(mcp_routes(endpoint_), limits::kSmallBody), hub) {
  // HttpSession logs each refusal in one line (method, path, Host, Origin and the
  // reason); the Authorization header holds a secret, or a guess at one, and is never logged.
  server_.set_door([token = std::move(token)](const http::GuardInput& input, unsigned short) {
    return check_mcp_request(input, token);
  });
}

Result<unsigned short> McpSite::listen(unsigned short port) {
  return server_.listen(port, false);
}

void McpSite::stop() {
  endpoint_.shut_down();
  server_.stop();
}

}  // namespace quillmere::mcp_http
