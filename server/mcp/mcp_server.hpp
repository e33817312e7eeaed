// The MCP side: `initialize`, `ping`, `tools/list` and the `interactive_feedback`
// tool, which opens a session and answers once the person has replied.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "limits.hpp"
#include "mcp/jsonrpc.hpp"
#include "sessions/registry.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kLatestProtocol = "2025-11-25";
bool is_supported_protocol(std::string_view version);

// What the person had begun to write when a question timed out.
struct StartedReply {
  std::size_t characters = 0;
  std::size_t images = 0;
};

struct Options {
  std::string version = "0.0.0";
  std::chrono::milliseconds progress_interval = limits::kProgressInterval;
  std::chrono::seconds default_timeout = limits::kFeedbackTimeout;
  // The unsent reply of a project, if the person had started one.
  std::function<std::optional<StartedReply>(std::string_view project)> started_reply;
};

// The time-out result's text; it tells the assistant to ask again when a reply was under way.
std::string timeout_text(std::chrono::seconds timeout, const std::optional<StartedReply>& started);

// What a `tools/call` of interactive_feedback asks for, once checked.
struct FeedbackRequest {
  std::string project_directory;
  std::string summary;
  std::chrono::seconds timeout{600};
};
// The arguments, checked, or why they are unusable.
Result<FeedbackRequest> parse_feedback_arguments(const boost::json::object& arguments,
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
  // Where the person answers; named in progress messages and the time-out result,
  // so the assistant's user can find the page when no window appeared.
  void set_page_address(std::string address) { page_address_ = std::move(address); }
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
  std::string answer_hint() const;
  void send_line(std::string line) { write_(Outgoing{std::move(line), nullptr, {}}); }

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  Write write_;
  Options options_;
  std::shared_ptr<Pending> pending_;
  std::string page_address_;
};

}  // namespace quillmere::mcp
