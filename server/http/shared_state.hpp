// What the listener and every session share: the hub, the routes and the
// limits, and the port (the door check needs it). Sessions hold it by
// shared_ptr, so it outlives the last of them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <string>

#include "channel/hub.hpp"
#include "http/pages.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"

namespace quillmere::http {

struct ServerLimits {
  std::size_t header = 64u << 10;
  // Ten 20 MB images travel base64-encoded (4/3 larger) in one message.
  std::size_t websocket_message = 320u << 20;
};

struct SharedState {
  SharedState(boost::asio::io_context& io, Api& api, WebContent& web, channel::Hub& hub, sessions::Registry& registry,
              std::string version, ServerLimits limits)
      : io(io),
        hub(hub),
        pages(web, registry, std::move(version)),
        router(route_table(api, pages), default_body_limit(api)),
        limits(limits) {}
  SharedState(const SharedState&) = delete;  // the routes point at `pages`
  SharedState& operator=(const SharedState&) = delete;

  boost::asio::io_context& io;
  channel::Hub& hub;
  Pages pages;
  Router router;
  ServerLimits limits;
  unsigned short port = 0;
};

}  // namespace quillmere::http
