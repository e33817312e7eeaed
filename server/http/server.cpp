// Boost.Beast lives in this one file (it is slow to compile): the listener,
// the HTTP session with its door check and router, and the WebSocket session.
#include "http/server.hpp"

#include "http/guard.hpp"
#include "http/peer_owner.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <unistd.h>

namespace quillmere::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(asio::io_context& io, Api& api, WebContent& web, channel::Hub& hub, sessions::Registry& registry,
       std::string version, ServerLimits limits)
      : io(io), api(api), web(web), hub(hub), registry(registry), version(std::move(version)), limits(limits),
        acceptor(io), accept_retry(io) {}

  void accept();
  void admit(tcp::socket socket);

  // Connections waiting for a request head, oldest first: when every slot is
  // taken, the oldest of them makes room (a browser simply reconnects), so a
  // flood of idle connections cannot lock the page out.
  std::uint64_t wait_for_request(std::function<void()> evict) {
    waiting.emplace(next_waiter, std::move(evict));
    return next_waiter++;
  }
  void stop_waiting(std::uint64_t ticket) { waiting.erase(ticket); }

  asio::io_context& io;
  Api& api;
  WebContent& web;
  channel::Hub& hub;
  sessions::Registry& registry;
  std::string version;
  ServerLimits limits;
  tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  unsigned short port = 0;
  bool stopped = false;
  uid_t owner = ::geteuid();
  std::size_t connections = 0;
  std::map<std::uint64_t, std::function<void()>> waiting;
  std::uint64_t next_waiter = 1;
};

namespace {

// Held by every open connection: counts it against the connection limit.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<Server::Impl> server) : server_(std::move(server)) { ++server_->connections; }
  ~ConnectionSlot() { --server_->connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<Server::Impl> server_;
};

using Request = bhttp::request<bhttp::string_body>;
// An answer, written out by hand: the HTTP head is small and fixed in shape,
// and formatting it directly is cheaper than the general message serialiser.
struct Response {
  unsigned status = 200;
  unsigned version = 11;
  bool keep_alive = true;
  std::string fields;  // "Name: value\r\n" lines
  std::string body;
  void set(std::string_view name, std::string_view value) {
    fields.append(name).append(": ").append(value).append("\r\n");
  }
};

// A validator for a page file: the browser keeps the file and asks again with
// If-None-Match, and an unchanged file is answered with 304 and no body, so a
// reload reuses its copy (and the script engine its compiled code). The
// encoding is part of the tag, as the same path has a plain and a Brotli body.
std::string entity_tag(std::string_view body, bool brotli) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : body) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "\"%016llx-%zx%s\"", static_cast<unsigned long long>(hash), body.size(),
                brotli ? "-br" : "");
  return text;
}

// tools/pack-page.js names the packed script and style sheet page-<16 hex digits>.
bool packed_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = path.substr(slash + 1);
  if (!name.starts_with("page-") || name.size() < 5 + 16 + 3) return false;
  for (char c : name.substr(5, 16)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  std::string_view rest = name.substr(21);
  return rest == ".js" || rest == ".css";
}

// Whether an If-None-Match list names `tag` (weak tags compare by their opaque part).
bool tag_listed(std::string_view if_none_match, std::string_view tag) {
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    std::string_view item = if_none_match.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

class WebSocketSession : public channel::PageLink, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket socket, std::shared_ptr<Server::Impl> server, std::unique_ptr<ConnectionSlot> slot)
      : ws_(std::move(socket)), server_(std::move(server)), slot_(std::move(slot)), stall_(ws_.get_executor()) {}

  void start(Request request) {
    // Pings when the page is quiet and closes when it stays silent: a page that
    // went away without a word (a sleeping laptop) does not hold its slot.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits::kWebSocketHandshake;
    timeouts.idle_timeout = limits::kWebSocketIdle;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_->limits.websocket_message);
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::server, "quillmere"); }));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return spdlog::warn("WebSocket handshake failed: {}", ec.message());
      self->page_ = self->server_->hub.attach(self);
      self->read();
    });
  }

  void send(channel::Frame frame) override {
    if (closed_) return;
    queued_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write();
  }

  bool has_room() const override { return queued_bytes_ < server_->limits.websocket_write_queue; }

  void close(unsigned short code, std::string_view reason) override {
    if (closed_) return;
    closing_ = websocket::close_reason(static_cast<websocket::close_code>(code), std::string(reason));
    if (queue_.empty()) do_close();  // else after the queued frames are out
  }

 private:
  void read() {
    // A page that does not take its answers is not read either: what it asks
    // for would only pile up in the queue.
    if (!has_room()) {
      reading_paused_ = true;
      return;
    }
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->gone(ec);
      auto data = self->buffer_.data();
      std::string_view frame(static_cast<const char*>(data.data()), data.size());
      if (self->ws_.got_text()) {
        self->server_->hub.receive(self->page_, frame);
      } else {
        self->server_->hub.receive_binary(self->page_, frame);
      }
      self->buffer_.consume(self->buffer_.size());
      if (self->buffer_.capacity() > (1u << 20)) self->buffer_.shrink_to_fit();
      self->read();
    });
  }

  void write() {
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
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->stall_.cancel();
      if (ec) return self->gone(ec);
      if (self->queue_.empty()) return;  // the connection ended meanwhile
      bool was_full = !self->has_room();
      self->queued_bytes_ -= self->queue_.front()->size();
      self->queue_.pop_front();
      if (was_full && self->has_room()) self->room_again();
      if (self->closed_) return;
      if (!self->queue_.empty()) return self->write();
      if (self->closing_) self->do_close();
    });
  }

  void room_again() {
    if (page_) server_->hub.drained(page_);
    if (reading_paused_ && !closed_) {
      reading_paused_ = false;
      read();
    }
  }

  void do_close() {
    if (closed_) return;
    closed_ = true;
    ws_.async_close(*closing_, [self = shared_from_this()](beast::error_code) {});
  }

  void gone(beast::error_code ec) {
    if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof) {
      spdlog::debug("page {} connection ended: {}", page_, ec.message());
    }
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    stall_.cancel();
    if (page_) server_->hub.detach(page_);
    page_ = 0;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Server::Impl> server_;
  std::unique_ptr<ConnectionSlot> slot_;
  asio::steady_timer stall_;
  beast::flat_buffer buffer_;
  std::deque<channel::Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool reading_paused_ = false;
  std::optional<websocket::close_reason> closing_;
  std::uint64_t page_ = 0;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(server), slot_(std::make_unique<ConnectionSlot>(std::move(server))) {}
  ~HttpSession() { stop_waiting(); }

  void start() { read_header(); }

  // Answers 403 before reading anything: the other end is not ours to serve.
  void refuse(std::string message) {
    head_only_ = false;
    respond_and_close(403, std::move(message));
  }

  // 503 at once: every connection slot is busy with a live request or page.
  void turn_away() { respond_and_close(503, "Too many connections; try again shortly"); }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.header));
    // The real limit depends on the route; it is set once the header is checked.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(limits::kHeaderTimeout);
    waiting_ticket_ = server_->wait_for_request([weak = weak_from_this()] {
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

  void stop_waiting() {
    if (waiting_ticket_) server_->stop_waiting(waiting_ticket_);
    waiting_ticket_ = 0;
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      if (ec == bhttp::error::header_limit) return respond_and_close(431, "Request headers too large");
      // A request that does not parse is answered (if its sender is still there to read it).
      bool malformed = ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                       ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
      if (malformed) return respond_and_close(400, "Malformed request: " + ec.message());
      return finish(ec);
    }
    const auto& header = parser_->get();
    std::string_view method = header.method_string();
    std::string_view target = header.target();
    std::string_view path = target.substr(0, target.find('?'));
    bool upgrade = websocket::is_upgrade(header);
    GuardVerdict verdict = check_request({method, header[bhttp::field::host], header[bhttp::field::origin],
                                          header[bhttp::field::content_type], upgrade},
                                         server_->port);
    if (verdict.status != 0) {
      spdlog::warn("refused {} {} from Host `{}` Origin `{}`: {}", method, target,
                   std::string_view(header[bhttp::field::host]), std::string_view(header[bhttp::field::origin]),
                   verdict.reason);
      return respond_and_close(verdict.status, verdict.reason);
    }
    if (upgrade) {
      if (path != "/ws") return respond_and_close(404, "WebSocket endpoint is /ws");
      stream_.expires_never();
      auto ws = std::make_shared<WebSocketSession>(stream_.release_socket(), server_, std::move(slot_));
      ws->start(parser_->release());
      return;
    }
    if (header.method() != bhttp::verb::post) {
      parser_->body_limit(server_->api.body_limit(""));
    } else {
      std::size_t limit = server_->api.body_limit(path);
      auto length = parser_->content_length();
      if (length && *length > limit) {
        return respond_and_close(413, "Request body of " + std::to_string(*length) + " bytes is over the limit of " +
                                          std::to_string(limit) + " bytes for " + std::string(path));
      }
      parser_->body_limit(limit);
      stream_.expires_after(limits::kBodyTimeout);
    }
    if (parser_->is_done()) return route(parser_->release());  // no body: answer at once
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) return self->respond_and_close(413, "Request body over the limit");
      if (ec) return self->finish(ec);
      self->route(self->parser_->release());
    });
  }

  Response make(unsigned status, std::string body, std::string_view type, unsigned version, bool keep_alive) {
    Response res;
    res.status = status;
    res.version = version;
    res.keep_alive = keep_alive;
    res.fields.reserve(256);
    res.set("Server", "quillmere");
    res.set("Content-Type", type);
    res.set("X-Content-Type-Options", "nosniff");
    res.body = std::move(body);
    return res;
  }

  void respond_and_close(unsigned status, std::string message) {
    auto body = error_response(status, message).body;
    send(make(status, std::move(body), "application/json", 11, false));
  }

  // The page opens its WebSocket on the address it was loaded from, which is a
  // forwarded port as often as our own (the guard has checked `host` is a
  // loopback name with a numeric port). Older engines do not let 'self' cover
  // ws:, hence the explicit sources.
  std::string page_policy(std::string_view host) const {
    std::string port = std::to_string(server_->port);
    std::string sockets = "ws://127.0.0.1:" + port + " ws://localhost:" + port;
    if (!host.empty() && host.front() != '[') sockets = "ws://" + std::string(host) + " " + sockets;
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
           "connect-src 'self' " + sockets +
           "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  }

  void route(Request request) {
    std::string_view target = request.target();
    auto question = target.find('?');
    std::string_view path = target.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    unsigned version = request.version();
    bool keep_alive = request.keep_alive();
    bool get = request.method() == bhttp::verb::get || request.method() == bhttp::verb::head;
    head_only_ = request.method() == bhttp::verb::head;

    if (path == "/health") {
      auto res = make(200, R"({"status":"ok","service":"quillmere","version":")" + server_->version + "\"}",
                      "application/json", version, keep_alive);
      res.set("Access-Control-Allow-Origin", "*");
      res.set("Cache-Control", "no-store");
      return send(std::move(res));
    }
    if (get && (path == "/" || path == "/index.html")) {
      auto page = server_->web.page(server_->registry.current());
      if (!page) {
        spdlog::error("the feedback page template is missing");
        return send(make(500, "The feedback page is missing from this build", "text/plain; charset=utf-8", version,
                         keep_alive));
      }
      auto res = make(200, std::move(*page), "text/html; charset=utf-8", version, keep_alive);
      res.set("Content-Security-Policy", page_policy(request[bhttp::field::host]));
      res.set("Cache-Control", "no-store");
      res.set("Referrer-Policy", "no-referrer");
      return send(std::move(res));
    }
    if (get && path.starts_with("/static/")) {
      bool br = std::string_view(request[bhttp::field::accept_encoding]).find("br") != std::string_view::npos;
      auto file = server_->web.static_file(path, br);
      if (!file) return send(make(404, error_response(404, "Not found").body, "application/json", version, keep_alive));
      std::string tag = entity_tag(file->body, file->brotli);
      bool unchanged = tag_listed(request[bhttp::field::if_none_match], tag);
      auto res = make(unchanged ? 304 : 200, unchanged ? std::string() : std::move(file->body), file->content_type,
                      version, keep_alive);
      if (file->brotli) res.set("Content-Encoding", "br");
      res.set("Vary", "Accept-Encoding");
      // Packed page files are named by their content: a new build means a new name.
      res.set("Cache-Control", packed_name(path) ? "public, max-age=31536000, immutable" : "no-cache");
      res.set("ETag", tag);
      return send(std::move(res));
    }
    if (path == "/api/translations") {
      if (!get) return send(make(405, error_response(405, "Use GET").body, "application/json", version, keep_alive));
      std::string tables = server_->web.translations();
      std::string tag = entity_tag(tables, false);
      bool unchanged = tag_listed(request[bhttp::field::if_none_match], tag);
      auto res = make(unchanged ? 304 : 200, unchanged ? std::string() : std::move(tables), "application/json", version,
                      keep_alive);
      res.set("Cache-Control", "no-cache");
      res.set("ETag", tag);
      return send(std::move(res));
    }
    if (server_->api.handles(path)) {
      ApiRequest api_request{request.method_string(), path, query, std::move(request.body())};
      server_->api.handle(api_request, [self = shared_from_this(), version, keep_alive](ApiResponse response) {
        auto res = self->make(response.status, std::move(response.body), "application/json", version, keep_alive);
        res.set("Cache-Control", "no-store");
        self->send(std::move(res));
      });
      return;
    }
    send(make(404, error_response(404, "No such page: " + std::string(path)).body, "application/json", version,
              keep_alive));
  }

  void send(Response res) {
    struct Wire {
      std::string head;
      std::string body;
      bool keep_alive;
    };
    auto wire = std::make_shared<Wire>();
    wire->keep_alive = res.keep_alive;
    std::string& head = wire->head;
    head.reserve(res.fields.size() + 96);
    head += res.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(res.status);
    head += ' ';
    head += bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
    head += "\r\n";
    head += res.fields;
    // A 304 has no body and must not claim the length of an empty one.
    if (res.status != 304) {
      head += "Content-Length: ";
      head += std::to_string(res.body.size());
      head += "\r\n";
    }
    if (!res.keep_alive) {
      head += "Connection: close\r\n";
    } else if (res.version == 10) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    if (!head_only_) wire->body = std::move(res.body);
    // Small answers go out under the time limit set for reading the request;
    // only large ones get a longer allowance (resetting the timer costs time on
    // every request).
    if (wire->body.size() > (256u << 10)) stream_.expires_after(limits::kBodyTimeout);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(wire->head), asio::buffer(wire->body)};
    asio::async_write(stream_, buffers, [self = shared_from_this(), wire](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(ec);
      if (!wire->keep_alive) return self->linger();
      self->read_header();
    });
  }

  // Closing right after refusing a request whose body was not read would reset
  // the connection and the client might never see the answer: close our side,
  // then drain what the client still sends for a short while.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits::kLingerTimeout);
    drain_ = std::make_shared<std::array<char, 65536>>();
    drain_more();
  }

  void drain_more() {
    stream_.async_read_some(asio::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain_more();
    });
  }

  void finish(beast::error_code ec) {
    if (ec && ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted &&
        ec != beast::error::timeout && ec != asio::error::connection_reset) {
      spdlog::debug("HTTP connection ended: {}", ec.message());
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Server::Impl> server_;
  std::unique_ptr<ConnectionSlot> slot_;
  std::uint64_t waiting_ticket_ = 0;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<std::array<char, 65536>> drain_;
  bool head_only_ = false;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      self->admit(std::move(socket));
      return self->accept();
    }
    // Out of descriptors, most likely: try again in a moment instead of spinning.
    spdlog::warn("accept failed: {}", ec.message());
    self->accept_retry.expires_after(limits::kAcceptRetryDelay);
    self->accept_retry.async_wait([self](beast::error_code wait_ec) {
      if (!wait_ec && !self->stopped) self->accept();
    });
  });
}

void Server::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto local = socket.local_endpoint(ec);
  auto peer = ec ? tcp::endpoint() : socket.remote_endpoint(ec);
  if (ec) return spdlog::debug("a connection ended before it could be served: {}", ec.message());

  std::string why;
  auto uid = loopback_peer_uid(local, peer, &why);
  bool allowed = peer_allowed(uid, owner);
  if (allowed && connections >= limits.connections && !waiting.empty()) {
    auto oldest = waiting.begin();
    auto evict = std::move(oldest->second);
    waiting.erase(oldest);
    evict();
  }
  bool full = connections >= limits.connections;
  auto session = std::make_shared<HttpSession>(std::move(socket), shared_from_this());
  if (!allowed) {
    std::string who = uid ? "user " + std::to_string(*uid) : "an unknown user (" + why + ")";
    spdlog::warn("refused the connection from port {}, owned by {}: only user {} (or root) may use this server",
                 peer.port(), who, owner);
    return session->refuse("This server serves only the user who started it");
  }
  if (full) {
    spdlog::warn("refused a connection: all {} connection slots are busy", limits.connections);
    return session->turn_away();
  }
  session->start();
}

Server::Server(asio::io_context& io, Api& api, WebContent& web, channel::Hub& hub, sessions::Registry& registry,
               std::string version, ServerLimits limits)
    : impl_(std::make_shared<Impl>(io, api, web, hub, registry, std::move(version), limits)) {}

Server::~Server() { stop(); }

unsigned short Server::listen(unsigned short port, bool try_next) {
  auto address = asio::ip::make_address("127.0.0.1");
  beast::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned short candidate = port == 0 ? 0 : static_cast<unsigned short>(port + attempt);
    tcp::acceptor acceptor(impl_->io);
    acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (ec) break;
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind({address, candidate}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      impl_->acceptor = std::move(acceptor);
      impl_->port = impl_->acceptor.local_endpoint().port();
      if (attempt > 0) spdlog::warn("port {} is taken; using {} instead", port, impl_->port);
      impl_->accept();
      return impl_->port;
    }
    if (ec != asio::error::address_in_use || !try_next || port == 0) break;
  }
  throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
}

unsigned short Server::port() const { return impl_->port; }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace quillmere::http
