#include "http/websocket_session.hpp"

#include <spdlog/spdlog.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

namespace quillmere::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(asio::ip::tcp::socket socket, std::shared_ptr<SharedState> state,
                                   std::unique_ptr<ConnectionSlot> slot)
    : ws_(std::move(socket)), state_(std::move(state)), slot_(std::move(slot)), stall_(ws_.get_executor()) {}

void WebSocketSession::start(const beast::http::request<beast::http::string_body>& request) {
  // Pings when the page is quiet and closes when it stays silent: a page that
  // went away without a word (a sleeping laptop) does not hold its slot.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits::kWebSocketHandshake;
  timeouts.idle_timeout = limits::kWebSocketIdle;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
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
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (queue_.size() == 1) write();
}

bool WebSocketSession::has_room() const {
  return queued_bytes_ < state_->limits.websocket_write_queue;
}

void WebSocketSession::close(unsigned short code, std::string_view reason) {
  if (closed_) return;
  closing_ = websocket::close_reason(static_cast<websocket::close_code>(code), std::string(reason));
  if (queue_.empty()) do_close();  // else after the queued frames are out
}

void WebSocketSession::read() {
  // A page that does not take its answers is not read either: what it asks
  // for would only pile up in the queue.
  if (!has_room()) {
    reading_paused_ = true;
    return;
  }
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WebSocketSession::on_read(beast::error_code ec) {
  if (ec) return fail(ec, "read");
  auto data = buffer_.data();
  std::string_view frame(static_cast<const char*>(data.data()), data.size());
  if (ws_.got_text()) {
    state_->hub.receive(page_, frame);
  } else {
    state_->hub.receive_binary(page_, frame);
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > limits::kWebSocketBufferKept) buffer_.shrink_to_fit();
  read();
}

void WebSocketSession::write() {
  ws_.text(true);
  // A write that makes no progress for this long means the page is gone
  // without closing (the idle check only sees what the page sends).
  stall_.expires_after(limits::kWebSocketWriteStall);
  stall_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    spdlog::warn("page {} took nothing for {} s; its connection is closed", self->page_,
                 std::chrono::duration_cast<std::chrono::seconds>(limits::kWebSocketWriteStall).count());
    beast::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
  ws_.async_write(asio::buffer(*queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void WebSocketSession::on_write(beast::error_code ec) {
  stall_.cancel();
  if (ec) return fail(ec, "write");
  if (queue_.empty()) return;  // the connection ended meanwhile
  bool was_full = !has_room();
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (was_full && has_room()) room_again();
  if (closed_) return;
  if (!queue_.empty()) return write();
  if (closing_) do_close();
}

void WebSocketSession::room_again() {
  if (page_) state_->hub.drained(page_);
  if (reading_paused_ && !closed_) {
    reading_paused_ = false;
    read();
  }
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
  queued_bytes_ = 0;
  stall_.cancel();
  if (page_) state_->hub.detach(page_);
  page_ = 0;
}

}  // namespace quillmere::http
