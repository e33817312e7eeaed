#include "http/server.hpp"

#include "http/listener.hpp"

namespace quillmere::http {

Server::Server(boost::asio::io_context& io, Api& api, WebContent& web, channel::Hub& hub, sessions::Registry& registry,
               std::string version, ServerLimits limits)
    : state_(std::make_shared<SharedState>(io, api, web, hub, registry, std::move(version), limits)),
      listener_(std::make_shared<Listener>(state_)) {}

Server::~Server() {
  stop();
}

Result<unsigned short> Server::listen(unsigned short port, bool try_next) {
  auto taken = listener_->listen(port, try_next);
  if (taken) state_->pages.set_port(*taken);
  return taken;
}

unsigned short Server::port() const {
  return state_->port;
}

void Server::stop() {
  listener_->stop();
}

}  // namespace quillmere::http
