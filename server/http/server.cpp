#include "http/server.hpp"

#include "http/listener.hpp"

namespace quillmere::http {

Server::Server(boost::asio::io_context& io, Router router, channel::Hub& hub, ServerLimits limits)
    : state_(std::make_shared<SharedState>(io, std::move(router), hub, limits)),
      listener_(std::make_shared<Listener>(state_)) {}

Server::~Server() {
  stop();
}

Result<unsigned short> Server::listen(unsigned short port, bool try_next) {
  return listener_->listen(port, try_next);
}

unsigned short Server::port() const {
  return state_->port;
}

void Server::set_door(DoorCheck door) {
  state_->door = std::move(door);
}

void Server::stop() {
  listener_->stop();
}

}  // namespace quillmere::http
