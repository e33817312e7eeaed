#include "http/listener.hpp"

#include <spdlog/spdlog.h>

#include "common/loopback.hpp"
#include "http/http_session.hpp"
#include "http/peer_owner.hpp"
#include "process/no_inherit.hpp"

namespace quillmere::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(std::shared_ptr<SharedState> state)
    : state_(std::move(state)), acceptor_(state_->io), accept_retry_(state_->io) {}

Result<unsigned short> Listener::listen(unsigned short port, bool try_next) {
  auto address = asio::ip::make_address(kLoopbackAddress);
  boost::system::error_code ec;
  std::string_view step;
  for (int attempt = 0; attempt < limits::kPortsTried; ++attempt) {
    unsigned short candidate = port == 0 ? 0 : static_cast<unsigned short>(port + attempt);
    tcp::acceptor acceptor(state_->io);
    step = "open";
    process::open_not_inherited(acceptor, address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (ec) break;
    step = "set_option";
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    step = "bind";
    acceptor.bind({address, candidate}, ec);
    if (!ec) {
      step = "listen";
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
      acceptor_ = std::move(acceptor);
      state_->port = acceptor_.local_endpoint().port();
      if (attempt > 0) spdlog::warn("port {} is taken; using {} instead", port, state_->port);
      accept();
      return state_->port;
    }
    if (ec != asio::error::address_in_use || !try_next || port == 0) break;
  }
  return err("cannot listen on " + std::string(kLoopbackAddress) + ":" + std::to_string(port) + ": " +
             std::string(step) + ": " + ec.message());
}

void Listener::stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
}

void Listener::accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (self->stopped_) return;
    tcp::socket socket(self->state_->io);
    if (!ec) socket = process::accept_not_inherited(self->acceptor_, ec);
    if (ec == asio::error::would_block) return self->accept();
    self->on_accept(ec, std::move(socket));
  });
}

void Listener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (stopped_) return;
  if (!ec) {
    admit(std::move(socket));
    return accept();
  }
  // Out of descriptors, most likely: try again in a moment instead of spinning.
  spdlog::warn("accept: {}", ec.message());
  accept_retry_.expires_after(limits::kAcceptRetryDelay);
  accept_retry_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
    if (!wait_ec && !self->stopped_) self->accept();
  });
}

void Listener::admit(tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto local = socket.local_endpoint(ec);
  auto peer = ec ? tcp::endpoint() : socket.remote_endpoint(ec);
  if (ec) return spdlog::debug("a connection ended before it could be served: {}", ec.message());

  auto uid = loopback_peer_uid(local, peer);
  bool allowed = peer_allowed(uid, state_->owner);
  if (allowed && state_->connections >= state_->limits.connections && !state_->waiting.empty()) {
    auto oldest = state_->waiting.begin();
    auto evict = std::move(oldest->second);
    state_->waiting.erase(oldest);
    evict();
  }
  bool full = state_->connections >= state_->limits.connections;
  auto session = std::make_shared<HttpSession>(std::move(socket), state_);
  if (!allowed) {
    std::string who = uid ? "user " + std::to_string(*uid) : "an unknown user (" + uid.error().message + ")";
    spdlog::warn("refused the connection from port {}, owned by {}: only user {} (or root) may use this server",
                 peer.port(), who, state_->owner);
    return session->refuse("This server serves only the user who started it");
  }
  if (full) {
    spdlog::warn("refused a connection: all {} connection slots are busy", state_->limits.connections);
    return session->turn_away();
  }
  session->start();
}

}  // namespace quillmere::http
