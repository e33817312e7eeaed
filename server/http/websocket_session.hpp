// One page's WebSocket /ws: frames in go to the hub, frames out wait in a
// queue of named size and are written one at a time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "channel/hub.hpp"
#include "http/page_stream.hpp"
#include "http/shared_state.hpp"

namespace quillmere::http {

class WebSocketSession : public channel::PageLink, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SharedState> state,
                   std::unique_ptr<ConnectionSlot> slot);

  // Completes the upgrade `request` asked for, then joins the hub.
  void start(const boost::beast::http::request<boost::beast::http::string_body>& request);

  void send(channel::Frame frame) override;
  bool has_room() const override;
  void close(unsigned short code, std::string_view reason) override;

 private:
  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec);
  void write();
  void on_write(boost::beast::error_code ec);
  void room_again();
  void do_close();
  // The connection ended at `step`: the page leaves the hub.
  void fail(boost::beast::error_code ec, std::string_view step);

  boost::beast::websocket::stream<PageStream> ws_;
  std::shared_ptr<SharedState> state_;
  std::unique_ptr<ConnectionSlot> slot_;
  boost::asio::steady_timer stall_;
  boost::beast::flat_buffer buffer_;
  std::deque<channel::Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool reading_paused_ = false;
  std::optional<boost::beast::websocket::close_reason> closing_;
  std::uint64_t page_ = 0;
  bool closed_ = false;
};

}  // namespace quillmere::http
