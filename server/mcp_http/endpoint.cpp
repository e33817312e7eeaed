#include "mcp_http/endpoint.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <utility>

#include "mcp/era.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp_http/replay_buffer.hpp"
#include "mcp_http/token.hpp"

namespace quillmere::mcp_http {

namespace json = boost::json;
using std::chrono::steady_clock;

namespace {

// Streams of sessions that speak this version or a later one can be resumed:
// their clients understand an event that carries only an id, the priming event
// (versions are dates, so they compare as text).
constexpr std::string_view kResumableSince = "2025-11-25";

// Whether the answer to `initialize` chose a protocol whose streams can be resumed.
bool resumes_streams(std::string_view initialize_answer) {
  boost::system::error_code ec;
  auto parsed = json::parse(initialize_answer, ec);
  if (ec || !parsed.is_object()) return false;
  auto* result = parsed.as_object().if_contains("result");
  auto* version = result && result->is_object() ? result->as_object().if_contains("protocolVersion") : nullptr;
  return version && version->is_string() && std::string_view(version->as_string()) >= kResumableSince;
}

json::value progress_token_of(const json::object& params) {
  if (auto* meta = params.if_contains("_meta"); meta && meta->is_object()) {
    if (auto* token = meta->as_object().if_contains("progressToken")) return *token;
  }
  return nullptr;
}

// Whether the client takes an event stream in answer (Accept names it).
bool takes_event_stream(const http::RouteRequest& request) {
  if (!request.headers) return false;
  auto accept = request.headers->find(boost::beast::http::field::accept);
  return accept != request.headers->end() &&
         std::string_view(accept->value()).find("text/event-stream") != std::string_view::npos;
}

std::string_view header(const http::RouteRequest& request, std::string_view name) {
  if (!request.headers) return {};
  auto found = request.headers->find(name);
  return found == request.headers->end() ? std::string_view() : std::string_view(found->value());
}

http::Response accepted() {
  http::Response response;
  response.status = 202;
  return response;
}

http::Response rpc_error(unsigned status, const json::value& id, int code, std::string_view message) {
  http::Response response;
  response.status = status;
  response.body = mcp::error_line(id, code, message);
  return response;
}

}  // namespace

// A request held until its answer is written.
struct Endpoint::Pending {
  json::value id;  // the client's own id, put back into the answer
  http::Respond respond;
  bool opens_session = false;
  // A tool call answered as an event stream: its progress goes out as events
  // (matched by the progress token it sent), and the result ends the stream.
  std::shared_ptr<http::LateAnswer> stream = nullptr;
  json::value progress_token = nullptr;
  std::uint64_t resumable = 0;  // the number of its resumable stream; 0: none
};

// A call's stream that its client may resume (2025-11-25 sessions): the events
// for replay, and what it takes to call again once the call was let go.
struct Endpoint::Stream {
  Stream(boost::asio::io_context& io, std::uint64_t number, json::value client_id, json::object params)
      : number(number), replay(number), client_id(std::move(client_id)), params(std::move(params)), expiry(io) {}
  std::uint64_t number;
  ReplayBuffer replay;
  json::value client_id;
  json::object params;
  std::optional<std::uint64_t> call;  // our id of the call that serves it, while one does
  boost::asio::steady_timer expiry;   // runs while no connection carries the stream
};

// One mcp::Server and the HTTP requests waiting for its answers. Requests go to
// the server under ids of our own, so clients that pick the same ids (every
// stateless client starts at 0) never get each other's answers.
struct Endpoint::Channel {
  std::string session_id;  // empty: the stateless server
  std::unique_ptr<mcp::Server> server;
  // At most one per open connection: bounded by the connection limit.
  std::map<std::uint64_t, Pending> pending;
  std::uint64_t next_id = 1;
  steady_clock::time_point last_used = steady_clock::now();
  bool resumable = false;  // the session chose a protocol whose streams can be resumed
  // Oldest first; at most kResumableStreams, each alive at most kResumeWindow without a connection.
  std::map<std::uint64_t, std::unique_ptr<Stream>> streams;
  std::uint64_t next_stream = 1;
};

Endpoint::Endpoint(boost::asio::io_context& io, sessions::Registry& registry, mcp::Options options,
                   std::size_t max_sessions)
    : io_(io), registry_(registry), options_(std::move(options)), max_sessions_(max_sessions) {
  stateless_ = std::make_unique<Channel>();
  auto* channel = stateless_.get();
  channel->server = std::make_unique<mcp::Server>(
      io_, registry_, [this, channel](const mcp::Outgoing& message) { deliver(*channel, message); }, options_);
}

Endpoint::~Endpoint() = default;

void Endpoint::set_page_address(std::string address) {
  page_address_ = std::move(address);
  stateless_->server->set_page_address(page_address_);
  for (auto& [id, channel] : sessions_) channel->server->set_page_address(page_address_);
}

void Endpoint::shut_down() {
  stateless_->server->shut_down();
  for (auto& [id, channel] : sessions_) channel->server->shut_down();
}

Endpoint::Channel& Endpoint::open_channel(std::string session_id) {
  auto channel = std::make_unique<Channel>();
  channel->session_id = session_id;
  auto* raw = channel.get();
  channel->server = std::make_unique<mcp::Server>(
      io_, registry_, [this, raw](const mcp::Outgoing& message) { deliver(*raw, message); }, options_);
  if (!page_address_.empty()) channel->server->set_page_address(page_address_);
  return *sessions_.emplace(std::move(session_id), std::move(channel)).first->second;
}

void Endpoint::handle(const http::RouteRequest& request, http::Respond respond) {
  if (request.method == "POST") return post(request, std::move(respond));
  if (request.method == "DELETE") return end_session(request, respond);
  if (request.method == "GET" && !header(request, "Last-Event-ID").empty()) return resume(request, respond);
  // No stream of the server's own: answers and progress come back on their POST.
  auto refused = http::error_answer(405, "The MCP endpoint takes POST and DELETE");
  refused.set("Allow", "POST, DELETE");
  respond(std::move(refused));
}

void Endpoint::end_session(const http::RouteRequest& request, const http::Respond& respond) {
  auto id = header(request, kSessionHeader);
  if (id.empty()) return respond(http::error_answer(400, "DELETE needs the Mcp-Session-Id header"));
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return respond(http::error_answer(404, "No such MCP session"));
  close(*found->second, "ended by the client");
  sessions_.erase(found);
  respond(http::json_answer(200, json::object{{"status", "ended"}}));
}

void Endpoint::close(Channel& channel, std::string_view why) {
  spdlog::info("MCP over HTTP: session {} {}; its pending calls stop waiting, their questions stay open",
               channel.session_id.substr(0, 8), why);
  channel.server->let_go_calls();
  channel.streams.clear();
  for (auto& [id, pending] : std::exchange(channel.pending, {})) {
    finish(channel, pending, rpc_error(404, pending.id, mcp::error_code::invalid_request, "The MCP session ended"));
  }
}

bool Endpoint::busy(const Channel& channel) {
  bool stream_open = std::any_of(channel.streams.begin(), channel.streams.end(),
                                 [](const auto& entry) { return !entry.second->replay.finished(); });
  return !channel.pending.empty() || stream_open || channel.server->has_working_tasks();
}

bool Endpoint::make_room() {
  if (sessions_.size() < max_sessions_) return true;
  auto idle = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (busy(*it->second)) continue;
    if (idle == sessions_.end() || it->second->last_used < idle->second->last_used) idle = it;
  }
  if (idle == sessions_.end()) return false;
  close(*idle->second, "was the least recently used, to make room for a new one");
  sessions_.erase(idle);
  return true;
}

void Endpoint::post(const http::RouteRequest& request, http::Respond respond) {
  mcp::Message message = mcp::parse_message(request.body);
  if (auto* invalid = std::get_if<mcp::Invalid>(&message)) {
    return respond(rpc_error(400, invalid->id, invalid->code, invalid->message));
  }
  auto* rpc = std::get_if<mcp::Request>(&message);
  bool opens_session = rpc && rpc->method == "initialize" && !mcp::era_of(*rpc).modern;

  Channel* channel = nullptr;
  auto session_id = header(request, kSessionHeader);
  if (rpc && mcp::era_of(*rpc).modern) {
    channel = stateless_.get();
  } else if (opens_session) {
    if (!make_room()) {
      spdlog::warn("MCP over HTTP: refused a new session: all {} sessions are busy", max_sessions_);
      auto refused = rpc_error(
          503, rpc->id, mcp::error_code::internal_error,
          "The MCP port keeps at most " + std::to_string(max_sessions_) +
              " sessions, and every one is busy (a call waiting for the person, a stream waiting to be resumed, or "
              "a working task), so none is ended to make room; try again once one is answered, or end a session "
              "you no longer use (DELETE /mcp)");
      refused.set("Retry-After", std::to_string(limits::kMcpSessionRetry.count()));
      return respond(std::move(refused));
    }
    auto id = random_hex(kTokenBytes);
    if (!id) {
      spdlog::error("MCP over HTTP: cannot make a session id: {}", id.error().message);
      return respond(rpc_error(500, rpc->id, mcp::error_code::internal_error, "Cannot make a session id"));
    }
    channel = &open_channel(*id);
  } else if (session_id.empty()) {
    return respond(rpc_error(400, rpc ? rpc->id : json::value(nullptr), mcp::error_code::invalid_request,
                             "Mcp-Session-Id header required: send `initialize` first"));
  } else {
    auto found = sessions_.find(session_id);
    if (found == sessions_.end()) {
      return respond(rpc_error(404, rpc ? rpc->id : json::value(nullptr), mcp::error_code::invalid_request,
                               "No such MCP session (it ended, or the server restarted): initialize again"));
    }
    channel = found->second.get();
  }
  channel->last_used = steady_clock::now();

  if (!rpc) {
    // A notification or an answer: the server takes it, there is nothing to wait for.
    auto* notification = std::get_if<mcp::Notification>(&message);
    if (notification && notification->method == "notifications/cancelled") {
      // The server knows the request under our id: cancel that one, and end the
      // held HTTP request (its client stopped reading it).
      auto* asked = notification->params.if_contains("requestId");
      auto held = std::find_if(channel->pending.begin(), channel->pending.end(),
                               [&](const auto& entry) { return asked && entry.second.id == *asked; });
      // A stream waiting to be resumed is not resumed any more.
      std::erase_if(channel->streams, [&](const auto& entry) { return asked && entry.second->client_id == *asked; });
      if (held != channel->pending.end()) {
        notification->params["requestId"] = held->first;
        auto ended = std::move(held->second);
        channel->pending.erase(held);
        channel->server->handle_line(mcp::notification_line(notification->method, std::move(notification->params)));
        finish(*channel, ended, rpc_error(200, ended.id, mcp::error_code::invalid_request, "Cancelled by the client"));
        return respond(accepted());
      }
    }
    channel->server->handle_line(request.body);
    return respond(accepted());
  }

  std::uint64_t ours = channel->next_id++;
  Pending pending{rpc->id, std::move(respond), opens_session};
  if (request.late) {
    hear_leaving(*channel, request.late, ours);
    if (rpc->method == "tools/call" && takes_event_stream(request)) {
      pending.stream = request.late;
      pending.progress_token = progress_token_of(rpc->params);
      http::Response head;
      head.content_type = "text/event-stream";
      head.set("Cache-Control", "no-cache");
      pending.stream->start_events(std::move(head));
      if (channel->resumable) {
        auto& stream = open_stream(*channel, ours, rpc->id, rpc->params);
        pending.resumable = stream.number;
        pending.stream->send_event(stream.replay.priming());
      }
    }
  }
  channel->pending.emplace(ours, std::move(pending));
  json::object renamed{{"jsonrpc", "2.0"}, {"id", ours}, {"method", rpc->method}, {"params", std::move(rpc->params)}};
  // The answer may be written at once, from inside this call: `pending` is in place first.
  channel->server->handle_line(json::serialize(renamed));
}

void Endpoint::hear_leaving(Channel& channel, const std::shared_ptr<http::LateAnswer>& late, std::uint64_t ours) {
  // A client that leaves while its call waits stops waiting, as a cancellation
  // would: the question stays open on the page, marked as no longer awaited, and
  // a reply sent meanwhile is kept for the next call, which a resumed stream makes.
  late->on_client_gone([this, channel = &channel, ours] { client_left(*channel, ours); });
}

void Endpoint::resume(const http::RouteRequest& request, const http::Respond& respond) {
  auto session_id = header(request, kSessionHeader);
  if (session_id.empty()) return respond(http::error_answer(400, "Resuming a stream needs the Mcp-Session-Id header"));
  auto session = sessions_.find(session_id);
  if (session == sessions_.end()) {
    return respond(http::error_answer(404, "No such MCP session (it ended, or the server restarted)"));
  }
  Channel& channel = *session->second;
  auto last = parse_event_id(header(request, "Last-Event-ID"));
  auto found = last ? channel.streams.find(last->stream) : channel.streams.end();
  if (found == channel.streams.end() || !request.late) {
    return respond(http::error_answer(404, "No such event stream to resume (it ended long ago, or never was)"));
  }
  Stream& stream = *found->second;
  // The client has every event, the answer too (the official SDK comes back after
  // an error answer): nothing to resume, and no stream of the server's own
  // instead. 405 is what makes that client stop asking.
  if (!stream.replay.has_more_after(last->sequence)) {
    auto refused = http::error_answer(405, "That stream has ended and every event of it was received");
    refused.set("Allow", "POST, DELETE");
    return respond(std::move(refused));
  }
  channel.last_used = steady_clock::now();
  http::Response head;
  head.content_type = "text/event-stream";
  head.set("Cache-Control", "no-cache");
  request.late->start_events(std::move(head));
  for (auto& event : stream.replay.after(last->sequence)) request.late->send_event(std::move(event));
  if (stream.replay.finished()) return request.late->end_events();
  stream.expiry.cancel();
  if (stream.call) {
    // The call still waits, on a connection the client has given up: it goes on here.
    auto& pending = channel.pending.at(*stream.call);
    auto stale = std::exchange(pending.stream, request.late);
    pending.respond = respond;
    hear_leaving(channel, request.late, *stream.call);
    spdlog::info("MCP over HTTP: session {} resumed stream {} on a new connection", channel.session_id.substr(0, 8),
                 stream.number);
    return stale->end_events();
  }
  // The call was let go when the connection dropped: call again. The new call
  // picks up the question, or the reply the person sent meanwhile.
  std::uint64_t ours = channel.next_id++;
  Pending pending{stream.client_id, respond};
  pending.stream = request.late;
  pending.progress_token = progress_token_of(stream.params);
  pending.resumable = stream.number;
  stream.call = ours;
  hear_leaving(channel, request.late, ours);
  channel.pending.emplace(ours, std::move(pending));
  spdlog::info("MCP over HTTP: session {} resumed stream {}; its call asks again", channel.session_id.substr(0, 8),
               stream.number);
  channel.server->handle_line(json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"id", ours}, {"method", "tools/call"}, {"params", stream.params}}));
}

Endpoint::Stream& Endpoint::open_stream(Channel& channel, std::uint64_t ours, const json::value& client_id,
                                        const json::object& params) {
  if (channel.streams.size() >= limits::kResumableStreams) {
    // The oldest that has ended goes (calls answered at once end theirs at once),
    // else the oldest; a call it served answers on its connection all the same.
    auto gone = std::find_if(channel.streams.begin(), channel.streams.end(),
                             [](const auto& entry) { return entry.second->replay.finished(); });
    if (gone == channel.streams.end()) gone = channel.streams.begin();
    if (gone->second->call) channel.pending.at(*gone->second->call).resumable = 0;
    channel.streams.erase(gone);
  }
  std::uint64_t number = channel.next_stream++;
  auto& stream =
      *channel.streams.emplace(number, std::make_unique<Stream>(io_, number, client_id, params)).first->second;
  stream.call = ours;
  return stream;
}

Endpoint::Stream* Endpoint::stream_of(Channel& channel, const Pending& pending) {
  if (!pending.resumable) return nullptr;
  auto found = channel.streams.find(pending.resumable);
  return found == channel.streams.end() ? nullptr : found->second.get();
}

void Endpoint::forget_later(Channel& channel, Stream& stream) {
  stream.expiry.expires_after(limits::kResumeWindow);
  // Found again by name when the time comes: the session may have ended, or the
  // stream been resumed (or set to wait longer) after the timer went off.
  stream.expiry.async_wait(
      [this, session = channel.session_id, number = stream.number](const boost::system::error_code& ec) {
        if (ec) return;
        auto channel = sessions_.find(session);
        if (channel == sessions_.end()) return;
        auto found = channel->second->streams.find(number);
        if (found == channel->second->streams.end() || found->second->call ||
            found->second->expiry.expiry() > steady_clock::now()) {
          return;
        }
        spdlog::debug("MCP over HTTP: stream {} was not resumed within {} min; forgotten", number,
                      std::chrono::duration_cast<std::chrono::minutes>(limits::kResumeWindow).count());
        channel->second->streams.erase(found);
      });
}

void Endpoint::client_left(Channel& channel, std::uint64_t ours) {
  auto held = channel.pending.find(ours);
  if (held == channel.pending.end()) return;
  if (auto* stream = stream_of(channel, held->second)) {
    stream->call.reset();
    forget_later(channel, *stream);
    spdlog::info(
        "MCP over HTTP: a call's stream dropped while it waited; the question stays open, and the client may resume "
        "the stream");
  } else {
    spdlog::info("MCP over HTTP: a client left while its call waited; the question stays open");
  }
  channel.pending.erase(held);
  channel.server->handle_line(mcp::notification_line(
      "notifications/cancelled", json::object{{"requestId", ours}, {"reason", "the HTTP client disconnected"}}));
}

// A call's progress goes out on its event stream; other notifications (task
// status) have no stream to go on and are dropped: clients poll tasks.
void Endpoint::deliver_notification(Channel& channel, const mcp::Outgoing& message) {
  std::string text = message.joined();
  boost::system::error_code ec;
  auto parsed = json::parse(text, ec);
  const json::value* token = nullptr;
  if (!ec && parsed.is_object()) {
    if (auto* params = parsed.as_object().if_contains("params"); params && params->is_object()) {
      token = params->as_object().if_contains("progressToken");
    }
  }
  for (auto& [id, pending] : channel.pending) {
    if (token && pending.stream && pending.progress_token == *token) {
      return send_event(channel, pending, std::move(text), false);
    }
  }
  spdlog::trace("MCP over HTTP: dropped a notification no event stream waits for");
}

void Endpoint::deliver(Channel& channel, const mcp::Outgoing& message) {
  auto answer = mcp::renamed_answer(message);
  if (!answer) return deliver_notification(channel, message);
  auto held = channel.pending.find(answer->id);
  if (held == channel.pending.end()) {
    spdlog::debug("MCP over HTTP: an answer no request waits for (its client left, or cancelled it)");
    return;
  }
  Pending pending = std::move(held->second);
  channel.pending.erase(held);
  http::Response response;
  response.body = mcp::with_client_id(message, *answer, pending.id).joined();
  if (pending.opens_session) {
    response.set(kSessionHeader, channel.session_id);
    channel.resumable = resumes_streams(response.body);
  }
  finish(channel, pending, std::move(response));
}

void Endpoint::finish(Channel& channel, Pending& pending, http::Response response) {
  if (!pending.stream) return pending.respond(std::move(response));
  send_event(channel, pending, std::move(response.body), true);
}

void Endpoint::send_event(Channel& channel, Pending& pending, std::string data, bool final) {
  if (auto* stream = stream_of(channel, pending)) {
    auto event = stream->replay.record(std::move(data), final);
    if (final) {
      // Kept a while: the connection it is written into may be dying.
      stream->call.reset();
      forget_later(channel, *stream);
    }
    pending.stream->send_event(std::move(event));
  } else {
    pending.stream->send_event({std::move(data)});
  }
  if (final) pending.stream->end_events();
}

}  // namespace quillmere::mcp_http
