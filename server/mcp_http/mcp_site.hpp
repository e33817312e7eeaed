// The MCP port: a second listener on 127.0.0.1 that serves MCP over HTTP at
// /mcp and nothing else (no page, no /api, no WebSocket), so forwarding it to
// another machine exposes only MCP, and only to holders of the token.
#pragma once

#include <boost/asio/io_context.hpp>
#include <string>

#include "channel/hub.hpp"
#include "common/result.hpp"
#include "http/server.hpp"
#include "mcp_http/endpoint.hpp"

namespace quillmere::mcp_http {

class McpSite {
 public:
  McpSite(boost::asio::io_context& io, sessions::Registry& registry, channel::Hub& hub, mcp::Options options,
          std::string token);

  // Binds 127.0.0.1:`port` (0 = any free port); the port taken.
  Result<unsigned short> listen(unsigned short port);
  Endpoint& endpoint() { return endpoint_; }
  void stop();

 private:
  Endpoint endpoint_;
  http::Server server_;  // after endpoint_: its route points at it
};

}  // namespace quillmere::mcp_http
