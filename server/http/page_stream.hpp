// The TCP stream under a page's WebSocket. It differs from Beast's own in one
// step: closing. Beast's TCP teardown reads once and closes, so a page still
// sending (a refused 330 MB frame, say) gets a reset that destroys the close
// frame telling it why (1009, too big) before it reads it. This one reads what
// the page still sends, up to a named limit and time, then closes.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <memory>
#include <utility>

namespace quillmere::http {

class PageStream : public boost::beast::tcp_stream {
 public:
  explicit PageStream(boost::asio::ip::tcp::socket&& socket) : boost::beast::tcp_stream(std::move(socket)) {}
};

// Shuts our sending side, reads and drops what the peer still sends until it
// closes (or the limits are reached), closes the socket, then calls `done`.
void drain_and_close(PageStream& stream, std::function<void(boost::beast::error_code)> done);

// Found by the WebSocket stream (argument-dependent lookup) in place of Beast's own.
template <class Handler>
void async_teardown(boost::beast::role_type, PageStream& stream, Handler&& handler) {
  // The handler may be move-only; a shared holder lets std::function carry it.
  auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  drain_and_close(stream, [held](boost::beast::error_code ec) { std::move (*held)(ec); });
}

}  // namespace quillmere::http
