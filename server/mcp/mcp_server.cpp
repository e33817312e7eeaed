#include "mcp/mcp_server.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <filesystem>
#include <utility>

#include "common/logging.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 4> kProtocols = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kToolName = "interactive_feedback";
constexpr double kMaxTimeoutSeconds = std::chrono::duration<double>(limits::kMaxFeedbackTimeout).count();

json::object tool_description() {
  json::object properties{
      {"project_directory",
       json::object{{"type", "string"},
                    {"description", "The project folder the work is in (shown to the person; commands run there)"},
                    {"default", "."}}},
      {"summary", json::object{{"type", "string"},
                               {"description", "What was done, in Markdown, for the person to review"},
                               {"default", "I have completed the task you requested."}}},
      {"timeout", json::object{{"type", "integer"},
                               {"description", "How many seconds to wait for the reply"},
                               {"default", 600},
                               {"minimum", 1}}},
  };
  return {{"name", kToolName},
          {"title", "Ask the user for feedback"},
          {"description",
           "Show the person a summary of the work in the feedback window and wait for their reply. "
           "Returns their text and any images they attached."},
          {"inputSchema", json::object{{"type", "object"}, {"properties", std::move(properties)}}}};
}

json::object text_result(std::string text, bool is_error) {
  return {{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", is_error}};
}

}  // namespace

bool is_supported_protocol(std::string_view version) {
  for (auto known : kProtocols) {
    if (known == version) return true;
  }
  return false;
}

Result<FeedbackRequest> parse_feedback_arguments(const json::object& arguments, std::chrono::seconds default_timeout) {
  FeedbackRequest request;
  request.timeout = default_timeout;
  request.summary = "I have completed the task you requested.";
  if (auto* summary = arguments.if_contains("summary")) {
    if (!summary->is_string()) return err("`summary` must be a text");
    request.summary = std::string(summary->get_string());
  }
  std::string directory = ".";
  if (auto* folder = arguments.if_contains("project_directory")) {
    if (!folder->is_string()) return err("`project_directory` must be a text");
    directory = std::string(folder->get_string());
  }
  if (directory.empty()) directory = ".";
  std::error_code ec;
  auto absolute = std::filesystem::absolute(directory, ec);
  request.project_directory = ec ? directory : absolute.lexically_normal().string();
  if (request.project_directory.size() > 1 && request.project_directory.ends_with('/')) {
    request.project_directory.pop_back();
  }
  if (auto* timeout = arguments.if_contains("timeout")) {
    if (!timeout->is_number()) return err("`timeout` must be a number of seconds");
    double seconds = timeout->to_number<double>();
    if (!(seconds >= 1) || seconds > kMaxTimeoutSeconds) {
      return err("`timeout` must be between 1 and " + std::to_string(static_cast<long>(kMaxTimeoutSeconds)) +
                 " seconds");
    }
    request.timeout = std::chrono::seconds(static_cast<long>(std::ceil(seconds)));
  }
  return request;
}

std::string timeout_text(std::chrono::seconds timeout, const std::optional<StartedReply>& started) {
  std::string text = "No feedback from the user within " + std::to_string(timeout.count()) +
                     " seconds; the feedback session timed out and was closed.";
  if (!started) return text;
  auto plural = [](std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
  text += " The user had started typing a reply";
  if (started->characters > 0) text += " of " + plural(started->characters, "character");
  if (started->images > 0) text += " with " + plural(started->images, "image") + " attached";
  text += " but had not sent it yet. Call interactive_feedback again to let them finish it; their draft is kept.";
  return text;
}

Outgoing reply_message(const json::value& id, sessions::Reply reply) {
  struct Held {
    sessions::Reply reply;
    std::vector<std::string> pieces;  // the JSON around the image data
  };
  auto held = std::make_shared<Held>();
  held->reply = std::move(reply);
  const auto& images = held->reply.images;
  std::string text = held->reply.text;
  if (text.empty()) {
    text = images.empty() ? "The user sent an empty reply."
                          : "The user replied with " + std::to_string(images.size()) + " image(s) and no text.";
  }
  // Reserved up front: the views below point into these strings, which must not move.
  held->pieces.reserve(images.size() + 1);
  held->pieces.push_back(R"({"jsonrpc":"2.0","id":)" + json::serialize(id) +
                         R"(,"result":{"content":[{"type":"text","text":)" + json::serialize(json::string(text)) + "}");
  Outgoing out;
  out.parts.reserve(images.size() * 2 + 2);
  out.parts.emplace_back(held->pieces.back());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& record = images[i].as_object();
    out.parts.emplace_back(R"(,{"type":"image","data":")");
    out.parts.emplace_back(record.at("data").as_string());
    held->pieces.push_back(R"(","mimeType":)" + json::serialize(record.at("type")) + "}");
    out.parts.emplace_back(held->pieces.back());
  }
  out.parts.emplace_back(R"(],"isError":false}})");
  out.owner = std::move(held);
  return out;
}

struct Server::Pending {
  explicit Pending(boost::asio::io_context& io) : progress_timer(io) {}
  json::value id;
  json::value progress_token;  // null when the client asked for no progress
  std::string session_id;
  boost::asio::steady_timer progress_timer;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::int64_t progress = 0;
  bool cancelled = false;
  bool done = false;
};

Server::Server(boost::asio::io_context& io, sessions::Registry& registry, Write write, Options options)
    : io_(io), registry_(registry), write_(std::move(write)), options_(std::move(options)) {}

Server::~Server() {
  run_without_throwing("stopping the progress timer", [this] {
    if (pending_) pending_->progress_timer.cancel();
  });
}

void Server::handle_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return;
  Message message = parse_message(line);
  if (auto* request = std::get_if<Request>(&message)) {
    handle_request(*request);
  } else if (auto* notification = std::get_if<Notification>(&message)) {
    handle_notification(*notification);
  } else if (auto* invalid = std::get_if<Invalid>(&message)) {
    spdlog::warn("MCP: {}", invalid->message);
    send_line(error_line(invalid->id, invalid->code, invalid->message));
  }
}

void Server::refuse_overlong_line(std::size_t bytes, std::size_t limit) {
  std::string message = "Request line over the limit of " + std::to_string(limit) + " bytes (" + std::to_string(bytes) +
                        " read before it was dropped)";
  spdlog::error("MCP: {}", message);
  send_line(error_line(nullptr, -32600, message));
}

void Server::handle_request(Request& request) {
  spdlog::debug("MCP request {}", request.method);
  if (request.method == "initialize") {
    std::string_view asked;
    if (auto* version = request.params.if_contains("protocolVersion"); version && version->is_string()) {
      asked = version->get_string();
    }
    std::string_view chosen = is_supported_protocol(asked) ? asked : kLatestProtocol;
    json::object result{
        {"protocolVersion", chosen},
        {"capabilities", json::object{{"tools", json::object{{"listChanged", false}}}}},
        {"serverInfo",
         json::object{{"name", "quillmere"}, {"title", "Quillmere feedback"}, {"version", options_.version}}},
        {"instructions",
         "Call interactive_feedback whenever you want the user's opinion on your work; it waits for their reply."}};
    send_line(result_line(request.id, std::move(result)));
  } else if (request.method == "ping") {
    send_line(result_line(request.id, json::object{}));
  } else if (request.method == "tools/list") {
    send_line(result_line(request.id, json::object{{"tools", json::array{tool_description()}}}));
  } else if (request.method == "tools/call") {
    call_tool(request);
  } else {
    send_line(error_line(request.id, error_code::method_not_found, "Method not found: " + request.method));
  }
}

void Server::handle_notification(Notification& notification) {
  if (notification.method != "notifications/cancelled") return;  // initialized and others need nothing
  auto* request_id = notification.params.if_contains("requestId");
  if (!request_id || !pending_ || pending_->done || *request_id != pending_->id) return;
  std::string reason = "cancelled by the client";
  if (auto* text = notification.params.if_contains("reason"); text && text->is_string()) {
    reason += ": " + std::string(text->get_string());
  }
  spdlog::info("MCP: feedback request {} {}", json::serialize(pending_->id), reason);
  pending_->cancelled = true;
  registry_.end(pending_->session_id, sessions::status::completed, sessions::End::cancelled);
}

void Server::call_tool(Request& request) {
  auto* name = request.params.if_contains("name");
  if (!name || !name->is_string()) {
    send_line(error_line(request.id, error_code::invalid_params, "tools/call needs a tool `name`"));
    return;
  }
  if (name->get_string() != kToolName) {
    send_line(error_line(request.id, error_code::invalid_params, "Unknown tool: " + std::string(name->get_string())));
    return;
  }
  json::object arguments;
  if (auto* given = request.params.if_contains("arguments")) {
    if (!given->is_object() && !given->is_null()) {
      send_line(error_line(request.id, error_code::invalid_params, "`arguments` must be an object"));
      return;
    }
    if (given->is_object()) arguments = given->get_object();
  }
  auto parsed = parse_feedback_arguments(arguments, options_.default_timeout);
  if (!parsed) {
    send_line(result_line(request.id, text_result("Invalid arguments: " + parsed.error().message, true)));
    return;
  }
  auto& ask = parsed.value();

  auto pending = std::make_shared<Pending>(io_);
  pending->id = request.id;
  if (auto* meta = request.params.if_contains("_meta"); meta && meta->is_object()) {
    if (auto* token = meta->get_object().if_contains("progressToken")) pending->progress_token = *token;
  }
  auto timeout = ask.timeout;
  std::weak_ptr<Pending> weak = pending;
  auto waiter = [this, weak, timeout, project = ask.project_directory](sessions::End end, sessions::Reply* reply) {
    auto pending = weak.lock();
    if (!pending || pending->done) return;
    pending->done = true;
    pending->progress_timer.cancel();
    if (pending_ == pending) pending_.reset();
    switch (end) {
      case sessions::End::replied:
        write_(reply_message(pending->id, std::move(*reply)));
        return;
      case sessions::End::cancelled:
        return;  // a cancelled request gets no answer
      case sessions::End::timed_out:
        send_line(result_line(
            pending->id,
            text_result(timeout_text(timeout, options_.started_reply ? options_.started_reply(project) : std::nullopt) +
                            answer_hint(),
                        true)));
        return;
      default:
        send_line(result_line(pending->id, text_result("The feedback request ended without a reply: " +
                                                           std::string(sessions::end_text(end)) + ".",
                                                       true)));
        return;
    }
  };
  // The call this one replaces must stay alive until it has been told so.
  auto previous = std::exchange(pending_, pending);
  const auto& session = registry_.open(std::move(ask.summary), std::move(ask.project_directory),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(timeout), waiter);
  pending->session_id = session.id;
  if (!pending->progress_token.is_null() && !pending->done) send_progress(pending);
}

void Server::send_progress(const std::shared_ptr<Pending>& pending) {
  pending->progress_timer.expires_after(options_.progress_interval);
  std::weak_ptr<Pending> weak = pending;
  pending->progress_timer.async_wait([this, weak](const boost::system::error_code& ec) {
    auto pending = weak.lock();
    if (ec || !pending || pending->done) return;
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pending->started);
    send_line(
        notification_line("notifications/progress",
                          {{"progressToken", pending->progress_token},
                           {"progress", ++pending->progress},
                           {"message", "Waiting for the user's feedback (" + std::to_string(waited.count()) +
                                           " s so far)" + (page_address_.empty() ? "" : " on " + page_address_)}}));
    send_progress(pending);
  });
}

std::string Server::answer_hint() const {
  if (page_address_.empty()) return {};
  return " The page to answer on was " + page_address_ +
         "; if no window appeared, open it in a browser, and run `quillmere doctor` to find out why.";
}

void Server::shut_down() {
  if (pending_) pending_->progress_timer.cancel();
  registry_.shutdown();
}

}  // namespace quillmere::mcp
