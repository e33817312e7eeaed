// Accepts connections on 127.0.0.1 and hands each to an HTTP session.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "common/result.hpp"
#include "http/shared_state.hpp"

namespace quillmere::http {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(std::shared_ptr<SharedState> state);

  // Binds 127.0.0.1:`port` (0 = any free port) and starts accepting. When the
  // port is taken and `try_next` is set, the following ports are tried.
  Result<unsigned short> listen(unsigned short port, bool try_next);
  void stop();

 private:
  void accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  // Serves the connection, or refuses it: another user's program, or no free slot.
  void admit(boost::asio::ip::tcp::socket socket);

  std::shared_ptr<SharedState> state_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  bool stopped_ = false;
};

}  // namespace quillmere::http
