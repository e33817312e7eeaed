// What the one port serves: the wire (http::Server: listener, sessions, the
// WebSocket /ws) with this folder's route table installed. The wire knows
// nothing of the handlers; this is the one place that joins them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <string>

#include "api/api.hpp"
#include "api/pages.hpp"
#include "api/web_content.hpp"
#include "channel/hub.hpp"
#include "common/result.hpp"
#include "http/server.hpp"
#include "sessions/registry.hpp"
#include "store/draft_store.hpp"

namespace quillmere::api {

class Site {
 public:
  Site(boost::asio::io_context& io, Api& api, store::DraftStore& drafts, WebContent& web, channel::Hub& hub,
       sessions::Registry& registry, std::string version);

  // Binds 127.0.0.1:`port` as http::Server::listen does, and tells the pages
  // the port their WebSocket connects to.
  Result<unsigned short> listen(unsigned short port, bool try_next);
  unsigned short port() const { return server_.port(); }
  void stop() { server_.stop(); }

 private:
  Pages pages_;
  http::Server server_;  // after pages_: its routes point at them
};

}  // namespace quillmere::api
