// The one port: HTTP routes and the WebSocket /ws, on the I/O thread. The
// parts, each in its own file: the listener accepts, an HTTP session reads
// requests and finds their handler in the router it was given, a WebSocket
// session carries one page's frames, and the response writer formats answers;
// the shared state holds what they all use. Which routes exist is not known
// here: api/site.hpp installs them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "channel/hub.hpp"
#include "common/result.hpp"
#include "http/router.hpp"
#include "http/shared_state.hpp"

namespace quillmere::http {

class Listener;

class Server {
 public:
  Server(boost::asio::io_context& io, Router router, channel::Hub& hub, ServerLimits limits = {});
  ~Server();

  // Binds 127.0.0.1:`port` (0 = any free port). When the port is taken and
  // `try_next` is set, the following ports are tried. The port taken, or why none was.
  Result<unsigned short> listen(unsigned short port, bool try_next);
  unsigned short port() const;
  // Replaces the page port's door check (a port that serves others, such as the MCP port).
  void set_door(DoorCheck door);
  void stop();

 private:
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace quillmere::http
