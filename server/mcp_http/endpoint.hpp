// MCP over Streamable HTTP: the handler of /mcp on the MCP port. Answers are
// JSON, except a tool call from a client that takes an event stream: its
// progress and result go out as events. In a session of the 2025-11-25 era
// that stream can be resumed: its events carry ids, and a GET naming the last
// one received (Last-Event-ID) gets the rest, the result too, on a new
// connection, as MCP's Streamable HTTP transport describes resuming a stream.
// While no connection carries it, its call is let
// go as when any client leaves, so a reply the person sends meanwhile is kept by
// the registry; the resumed stream calls again and takes it.
//
// `initialize` opens an MCP session (its own mcp::Server, named by an
// unguessable Mcp-Session-Id); a 2026-07-28 request names its
// protocol version itself and needs no session (one shared server takes them);
// DELETE ends a session. Each POSTed request is held until its server writes
// the answer, which for a tool call may be minutes later.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "http/router.hpp"
#include "limits.hpp"
#include "mcp/mcp_server.hpp"
#include "sessions/registry.hpp"

namespace quillmere::mcp_http {

inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

class Endpoint {
 public:
  Endpoint(boost::asio::io_context& io, sessions::Registry& registry, mcp::Options options,
           std::size_t max_sessions = limits::kMcpHttpSessions);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Named in progress messages and time-out results of every server.
  void set_page_address(std::string address);
  // POST, DELETE, GET with Last-Event-ID (and 405 for the rest) on /mcp.
  void handle(const http::RouteRequest& request, http::Respond respond);
  // Pending calls end with an error result (the program is going away).
  void shut_down();

 private:
  struct Channel;
  struct Pending;
  struct Stream;
  Channel& open_channel(std::string session_id);
  void post(const http::RouteRequest& request, http::Respond respond);
  // A GET with Last-Event-ID: the rest of a call's stream on this connection.
  void resume(const http::RouteRequest& request, const http::Respond& respond);
  void end_session(const http::RouteRequest& request, const http::Respond& respond);
  void close(Channel& channel, std::string_view why);
  void deliver(Channel& channel, const mcp::Outgoing& message);
  void deliver_notification(Channel& channel, const mcp::Outgoing& message);
  // Sends `data` on the pending call's event stream (kept for replay when it can
  // be resumed); the final event ends the stream.
  void send_event(Channel& channel, Pending& pending, std::string data, bool final);
  // Ends a held request with `response`: as the last event of its stream, or as the answer.
  void finish(Channel& channel, Pending& pending, http::Response response);
  Stream& open_stream(Channel& channel, std::uint64_t ours, const boost::json::value& client_id,
                      const boost::json::object& params);
  Stream* stream_of(Channel& channel, const Pending& pending);
  // The stream is forgotten once it has gone kResumeWindow without a connection.
  void forget_later(Channel& channel, Stream& stream);
  // The client of request `ours` went away while it waited.
  void client_left(Channel& channel, std::uint64_t ours);
  void hear_leaving(Channel& channel, const std::shared_ptr<http::LateAnswer>& late, std::uint64_t ours);
  // Whether the session's client is still at work with it: a call waiting for its
  // answer, a dropped stream its client may still resume, or a working task.
  static bool busy(const Channel& channel);
  // Makes room for a new session by ending the least recently used idle one;
  // false when every session is busy.
  bool make_room();

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  mcp::Options options_;
  std::size_t max_sessions_;
  std::string page_address_;
  std::unique_ptr<Channel> stateless_;
  std::map<std::string, std::unique_ptr<Channel>, std::less<>> sessions_;
};

}  // namespace quillmere::mcp_http
