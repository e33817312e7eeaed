// The MCP side: `initialize`, `ping`, `tools/list` and the `interactive_feedback`
// tool, which opens a session and answers once the person has replied.
#pragma once

#include "mcp/jsonrpc.hpp"
#include "sessions/registry.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::mcp {

inline constexpr std::string_view kLatestProtocol = "2025-11-25";
bool is_supported_protocol(std::string_view version);

struct Options {
  std::string version = "0.0.0";
  std::chrono::milliseconds progress_interval = std::chrono::seconds(30);
  std::chrono::seconds default_timeout = std::chrono::seconds(600);
};

// What a `tools/call` of interactive_feedback asks for, once checked.
struct FeedbackRequest {
  std::string project_directory;
  std::string summary;
  std::chrono::seconds timeout{600};
};
// The arguments, checked; an error text when they are unusable.
std::variant<FeedbackRequest, std::string> parse_feedback_arguments(const boost::json::object& arguments,
                                                                  std::chrono::seconds default_timeout);

// The whole JSON-RPC answer line for a reply: the text, then one image item per
// image. Image data is checked base64 (nothing to escape), so it is copied into
// the line as it is rather than through the general serialiser, which would
// inspect every byte of many megabytes.
Outgoing reply_message(const boost::json::value& id, sessions::Reply reply);

class Server {
 public:
  using Write = std::function<void(Outgoing message)>;

  Server(boost::asio::io_context& io, sessions::Registry& registry, Write write, Options options);
  ~Server();

  void handle_line(std::string_view line);
  // A line too long to read was dropped: the client is told (JSON-RPC's answer
  // to a request it cannot read carries a null id).
  void refuse_overlong_line(std::size_t bytes, std::size_t limit);
  // Pending calls end with an error result (the server is going away).
  void shut_down();

 private:
  struct Pending;
  void handle_request(Request& request);
  void handle_notification(Notification& notification);
  void call_tool(Request& request);
  void send_progress(const std::shared_ptr<Pending>& pending);
  void send_line(std::string line) { write_(Outgoing{std::move(line), nullptr, {}}); }

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  Write write_;
  Options options_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace quillmere::mcp
