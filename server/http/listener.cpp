#include "http/listener.hpp"

#include <spdlog/spdlog.h>

#include "common/loopback.hpp"
#include "http/http_session.hpp"

namespace quillmere::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(std::shared_ptr<SharedState> state) : state_(std::move(state)), acceptor_(state_->io) {}

Result<unsigned short> Listener::listen(unsigned short port, bool try_next) {
  auto address = asio::ip::make_address(kLoopbackAddress);
  boost::system::error_code ec;
  std::string_view step;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned short candidate = port == 0 ? 0 : static_cast<unsigned short>(port + attempt);
    tcp::acceptor acceptor(state_->io);
    step = "open";
    acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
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
}

void Listener::accept() {
  acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
    self->on_accept(ec, std::move(socket));
  });
}

void Listener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (stopped_) return;
  if (ec) {
    spdlog::warn("accept: {}", ec.message());
  } else {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), state_)->start();
  }
  accept();
}

}  // namespace quillmere::http
