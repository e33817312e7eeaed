#include "http/websocket_session.hpp"

#include <spdlog/spdlog.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace quillmere::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(asio::ip::tcp::socket socket, std::shared_ptr<SharedState> state)
    : ws_(std::move(socket)), state_(std::move(state)) {}

void WebSocketSession::start(beast::http::request<beast::http::string_body> request) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(state_->limits.websocket_message);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "quillmere"); }));
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void WebSocketSession::on_accept(beast::error_code ec) {
  if (ec) return fail(ec, "handshake");
  page_ = state_->hub.attach(shared_from_this());
  read();
}

void WebSocketSession::send(channel::Frame frame) {
  if (closed_) return;
  queue_.push_back(std::move(frame));
  if (queue_.size() == 1) write();
}

void WebSocketSession::close(unsigned short code, std::string_view reason) {
  if (closed_) return;
  closing_ = websocket::close_reason(static_cast<websocket::close_code>(code), std::string(reason));
  if (queue_.empty()) do_close();  // else after the queued frames are out
}

void WebSocketSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WebSocketSession::on_read(beast::error_code ec) {
  if (ec) return fail(ec, "read");
  if (ws_.got_text()) {
    auto data = buffer_.data();
    state_->hub.receive(page_, std::string_view(static_cast<const char*>(data.data()), data.size()));
  } else {
    spdlog::warn("page {} sent a binary frame; ignored", page_);
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > (1u << 20)) buffer_.shrink_to_fit();
  read();
}

void WebSocketSession::write() {
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void WebSocketSession::on_write(beast::error_code ec) {
  if (ec) return fail(ec, "write");
  queue_.pop_front();
  if (!queue_.empty()) return write();
  if (closing_) do_close();
}

void WebSocketSession::do_close() {
  if (closed_) return;
  closed_ = true;
  ws_.async_close(*closing_, [self = shared_from_this()](beast::error_code) {});
}

void WebSocketSession::fail(beast::error_code ec, std::string_view step) {
  if (step == "handshake") {
    spdlog::warn("WebSocket handshake failed: {}", ec.message());
  } else if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof) {
    spdlog::debug("page {} connection ended at {}: {}", page_, step, ec.message());
  }
  closed_ = true;
  queue_.clear();
  if (page_) state_->hub.detach(page_);
  page_ = 0;
}

}  // namespace quillmere::http
