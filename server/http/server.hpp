// The one port: HTTP routes and the WebSocket /ws, on the I/O thread.
#pragma once

#include "channel/hub.hpp"
#include "http/api.hpp"
#include "http/web_content.hpp"
#include "limits.hpp"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace quillmere::http {

struct ServerLimits {
  std::size_t header = limits::kHeaderBytes;
  std::size_t websocket_message = limits::kWebSocketMessage;
  std::size_t websocket_write_queue = limits::kWebSocketWriteQueue;
  std::size_t connections = limits::kMaxConnections;
};

class Server {
 public:
  Server(boost::asio::io_context& io, Api& api, WebContent& web, channel::Hub& hub, sessions::Registry& registry,
         std::string version, ServerLimits limits = {});
  ~Server();

  // Binds 127.0.0.1:`port` (0 = any free port). When the port is taken and
  // `try_next` is set, the following ports are tried. Throws on failure.
  unsigned short listen(unsigned short port, bool try_next);
  unsigned short port() const;
  void stop();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmere::http
