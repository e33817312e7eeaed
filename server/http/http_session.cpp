#include "http/http_session.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "http/guard.hpp"
#include "http/websocket_session.hpp"

namespace quillmere::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<SharedState> state)
    : stream_(std::move(socket)),
      state_(state),
      slot_(std::make_unique<ConnectionSlot>(std::move(state))),
      buffer_(state_->limits.header + limits::kReadAhead) {}

HttpSession::~HttpSession() {
  stop_waiting();
}

void HttpSession::refuse(const std::string& message) {
  head_only_ = false;
  respond_and_close(403, message);
}

void HttpSession::turn_away() {
  respond_and_close(503, "Too many connections; try again shortly");
}

void HttpSession::read_header() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->limits.header));
  // The real limit depends on the route; it is set once the header is checked.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(limits::kHeaderTimeout);
  waiting_ticket_ = state_->wait_for_request([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
      self->slot_.reset();  // its slot is free now, not when its read is cancelled
    }
  });
  bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->stop_waiting();
    self->on_header(ec);
  });
}

void HttpSession::stop_waiting() {
  if (waiting_ticket_) state_->stop_waiting(waiting_ticket_);
  waiting_ticket_ = 0;
}

void HttpSession::on_header(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return respond_and_close(431, "Request headers too large");
  // A request that does not parse is answered (if its sender is still there to read it).
  bool malformed = ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                   ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
  if (malformed) return respond_and_close(400, "Malformed request: " + ec.message());
  if (ec) return fail(ec, "read header");
  const auto& header = parser_->get();
  std::string_view method = header.method_string();
  std::string_view target = header.target();
  std::string_view path = target.substr(0, target.find('?'));
  bool upgrade = beast::websocket::is_upgrade(header);
  auto verdict = state_->door({method, header[bhttp::field::host], header[bhttp::field::origin],
                               header[bhttp::field::content_type], upgrade, header[bhttp::field::authorization]},
                              state_->port);
  if (!verdict) {
    spdlog::warn("refused {} {} from Host `{}` Origin `{}`: {}", method, target,
                 std::string_view(header[bhttp::field::host]), std::string_view(header[bhttp::field::origin]),
                 verdict.error().reason);
    return respond_and_close(verdict.error().status, verdict.error().reason);
  }
  if (upgrade) {
    if (path != "/ws") return respond_and_close(404, "WebSocket endpoint is /ws");
    stream_.expires_never();
    std::make_shared<WebSocketSession>(stream_.release_socket(), state_, std::move(slot_))->start(parser_->release());
    return;
  }
  std::size_t limit = state_->router.body_limit(method, path);
  // A body whose length is given is refused before a byte of it is read, whatever the method.
  if (auto length = parser_->content_length(); length && *length > limit) {
    return respond_and_close(413, "Request body of " + std::to_string(*length) + " bytes is over the limit of " +
                                      std::to_string(limit) + " bytes for " + std::string(path));
  }
  // A chunked body's length shows only as it comes: the parser stops at the
  // first chunk that would pass the limit, before reading that chunk.
  parser_->body_limit(limit);
  if (parser_->is_done()) return route(parser_->release());  // no body: answer at once
  body_limit_ = limit;
  body_path_ = path;
  stream_.expires_after(limits::kBodyTimeout);
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void HttpSession::on_body(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) {
    return refuse_body(413, "Request body over the limit of " + std::to_string(body_limit_) + " bytes for " +
                                body_path_ + ": refused once it passed the limit, and the connection closes");
  }
  // The read buffer is full and holds no whole line: a chunk-size line without end.
  if (ec == bhttp::error::buffer_overflow) {
    return refuse_body(400, "Malformed request: a chunk-size line of the body is longer than " +
                                std::to_string(buffer_.max_size()) + " bytes");
  }
  if (ec) return fail(ec, "read body");
  // The buffer grew to a read's size for the body; an idle connection keeps none of it.
  buffer_.shrink_to_fit();
  route(parser_->release());
}

void HttpSession::refuse_body(unsigned status, const std::string& message) {
  spdlog::warn("refused the body of a request for {}: {}", body_path_, message);
  std::size_t dropped = parser_->get().body().capacity();
  parser_.reset();
  buffer_.clear();
  buffer_.shrink_to_fit();
  // The runtime keeps large strings in the heap, which gives memory back only at
  // its trim every 20 s (app/runtime.cpp); a refused body is garbage at once, so
  // its tens of megabytes go back now. malloc_trim walks the heap: only after
  // large bodies, which are rare.
  if (dropped >= limits::kTrimAfterRefusedBody) ::malloc_trim(0);
  respond_and_close(status, message);
}

void HttpSession::route(Request request) {
  std::string_view target = request.target();
  auto question = target.find('?');
  unsigned version = version_ = request.version();
  bool keep_alive = keep_alive_ = request.keep_alive();
  head_only_ = request.method() == bhttp::verb::head;
  const Route* found = state_->router.find(request.method_string(), target.substr(0, question));
  answering_late_ = found && found->answers_late;
  ++request_number_;
  late_pending_ = answering_late_;
  on_gone_ = nullptr;
  // The handler may hold the answer for minutes: no time limit meanwhile, and
  // the handler hears at once if the client leaves.
  if (answering_late_) {
    stream_.expires_never();
    watch_for_leaving();
  }
  RouteRequest route_request{request.method_string(),
                             target.substr(0, question),
                             question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
                             std::move(request.body()),
                             request[bhttp::field::host],
                             request[bhttp::field::accept_encoding],
                             request[bhttp::field::if_none_match],
                             &request.base(),
                             answering_late_ ? std::shared_ptr<LateAnswer>(shared_from_this()) : nullptr};
  state_->router.dispatch(route_request, [self = shared_from_this(), version, keep_alive](Response response) {
    self->send(std::move(response), version, keep_alive);
  });
}

void HttpSession::respond_and_close(unsigned status, const std::string& message) {
  Response response = error_answer(status, message);
  // A 401 names the scheme that would be let in.
  if (status == 401) response.set("WWW-Authenticate", "Bearer");
  send(std::move(response), 11, false);
}

void HttpSession::send(Response response, unsigned version, bool keep_alive) {
  if (streaming_) return;  // the answer went as an event stream
  late_pending_ = false;
  on_gone_ = nullptr;
  struct Wire {
    std::string head;
    std::string body;
  };
  auto wire = std::make_shared<Wire>();
  wire->head = response_head(response, version, keep_alive);
  if (!head_only_) wire->body = std::move(response.body);
  // Small answers go out under the time limit set for reading the request;
  // only large ones get a longer allowance (resetting the timer costs time on
  // every request).
  if (wire->body.size() > limits::kLargeAnswer || answering_late_) stream_.expires_after(limits::kBodyTimeout);
  answering_late_ = false;
  std::array<asio::const_buffer, 2> buffers{asio::buffer(wire->head), asio::buffer(wire->body)};
  asio::async_write(stream_, buffers, [self = shared_from_this(), wire, keep_alive](beast::error_code ec, std::size_t) {
    self->on_write(ec, keep_alive);
  });
}

void HttpSession::on_write(beast::error_code ec, bool keep_alive) {
  if (ec) return fail(ec, "write");
  if (!keep_alive) return linger();
  read_header();
}

void HttpSession::watch_for_leaving() {
  stream_.socket().async_wait(tcp::socket::wait_read,
                              [self = shared_from_this(), number = request_number_](beast::error_code ec) {
                                if (ec || number != self->request_number_ || !self->late_pending_) return;
                                beast::error_code ignored;
                                // Readable with nothing to read: the client closed its end. A
                                // next request sent early waits in the socket for read_header.
                                if (self->stream_.socket().available(ignored) == 0) self->client_left();
                              });
}

void HttpSession::client_left() {
  bool waited = std::exchange(late_pending_, false);
  streaming_ = false;
  events_.clear();
  // Only a client that left before its answer was complete is news to the handler.
  if (auto gone = std::exchange(on_gone_, nullptr); gone && waited) gone();
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

void HttpSession::on_client_gone(std::function<void()> gone) {
  on_gone_ = std::move(gone);
}

void HttpSession::start_events(Response head) {
  if (!late_pending_ || streaming_) return;
  streaming_ = true;
  head.body.clear();
  head.open_ended = true;
  chunked_ = version_ == 11;
  // Without chunks the stream ends only when the connection closes.
  if (!chunked_) keep_alive_ = false;
  events_.push_back(response_head(head, version_, keep_alive_));
  write_events();
}

void HttpSession::send_event(StreamEvent event) {
  if (!streaming_) return;
  if (events_.size() >= limits::kStreamEvents) {
    spdlog::warn("HTTP event stream: the client stopped reading; {} events waiting, closing", events_.size());
    return client_left();
  }
  // Built once in its final form: a result with images is tens of megabytes.
  std::string fields;
  if (!event.id.empty()) fields.append("id: ").append(event.id).append("\n");
  if (event.retry.count() > 0) fields.append("retry: ").append(std::to_string(event.retry.count())).append("\n");
  if (!event.data.empty()) fields.append("event: message\n");
  fields.append("data: ");
  std::size_t size = fields.size() + event.data.size() + 2;
  std::string wire;
  wire.reserve(size + 24);
  if (chunked_) {
    std::array<char, 20> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), size, 16).ptr;
    wire.append(digits.data(), end).append("\r\n");
  }
  wire.append(fields).append(event.data).append("\n\n");
  if (chunked_) wire.append("\r\n");
  events_.push_back(std::move(wire));
  write_events();
}

void HttpSession::end_events() {
  if (!streaming_) return;
  late_pending_ = false;
  on_gone_ = nullptr;
  ending_events_ = true;
  if (chunked_) events_.push_back("0\r\n\r\n");
  write_events();
}

void HttpSession::write_events() {
  if (writing_events_) return;
  if (events_.empty()) {
    if (ending_events_) {
      streaming_ = ending_events_ = false;
      if (keep_alive_) return read_header();
      linger();
    }
    return;
  }
  writing_events_ = true;
  auto event = std::make_shared<std::string>(std::move(events_.front()));
  events_.pop_front();
  asio::async_write(stream_, asio::buffer(*event),
                    [self = shared_from_this(), event](beast::error_code ec, std::size_t) {
                      self->writing_events_ = false;
                      if (ec) {
                        if (self->streaming_) self->client_left();
                        return;
                      }
                      self->write_events();
                    });
}

// Closing right after refusing a request whose body was not read would reset
// the connection and the client might never see the answer: close our side,
// then drain what the client still sends for a short while.
void HttpSession::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(limits::kLingerTimeout);
  drain_ = std::make_shared<std::array<char, limits::kLingerChunk>>();
  drain_more();
}

void HttpSession::drain_more() {
  stream_.async_read_some(asio::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (!ec) self->drain_more();
  });
}

void HttpSession::fail(beast::error_code ec, std::string_view step) {
  if (ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted && ec != beast::error::timeout &&
      ec != asio::error::connection_reset) {
    spdlog::debug("HTTP connection ended at {}: {}", step, ec.message());
  }
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace quillmere::http
