#include "join/relay.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/serialize.hpp>
#include <utility>

namespace quillmere::join {

namespace json = boost::json;

Relay::Relay(ToClient to_client, std::size_t max_open) : to_client_(std::move(to_client)), max_open_(max_open) {}

void Relay::set_server(ToServer to_server) {
  bool again = static_cast<bool>(to_server_);
  to_server_ = std::move(to_server);
  if (!again || !initialize_params_) return;
  replayed_initialize_ = next_id_++;
  to_server_(json::serialize(json::object{
      {"jsonrpc", "2.0"}, {"id", *replayed_initialize_}, {"method", "initialize"}, {"params", *initialize_params_}}));
  if (initialized_) to_server_(mcp::notification_line("notifications/initialized", {}));
  for (const auto& [id, open] : open_) to_server_(open.line);
  spdlog::info("MCP: {} open request(s) sent again to the new server", open_.size());
}

void Relay::server_gone(std::function<void()> find_one) {
  to_server_ = [find_one = std::move(find_one)](const std::string&) { find_one(); };
}

std::string Relay::forward(const mcp::Request& request) {
  std::uint64_t ours = next_id_++;
  std::string line = json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"id", ours}, {"method", request.method}, {"params", request.params}});
  if (open_.size() >= max_open_) {
    // Never answered requests (a client that does not wait for its answers) would
    // otherwise pile up; the oldest is forgotten, so it is not sent again.
    spdlog::warn("MCP: more than {} requests open; the oldest will not be sent again if the server changes", max_open_);
    open_.erase(open_.begin());
  }
  open_.emplace(ours, Open{request.id, line});
  return line;
}

void Relay::from_client(std::string_view line) {
  mcp::Message message = mcp::parse_message(line);
  if (auto* request = std::get_if<mcp::Request>(&message)) {
    if (request->method == "initialize") initialize_params_ = request->params;
    return to_server_(forward(*request));
  }
  if (auto* invalid = std::get_if<mcp::Invalid>(&message)) {
    // Answered here: its id is the client's own, which the server's answer
    // would carry back as if it were one of ours.
    return to_client_(mcp::Outgoing{mcp::error_line(invalid->id, invalid->code, invalid->message), nullptr, {}});
  }
  if (auto* notification = std::get_if<mcp::Notification>(&message)) {
    if (notification->method == "notifications/initialized") initialized_ = true;
    if (notification->method == "notifications/cancelled") {
      // The server knows the request under our id; a cancelled request is not answered.
      auto* asked = notification->params.if_contains("requestId");
      for (auto it = open_.begin(); asked && it != open_.end(); ++it) {
        if (it->second.client_id != *asked) continue;
        notification->params["requestId"] = it->first;
        open_.erase(it);
        return to_server_(mcp::notification_line(notification->method, std::move(notification->params)));
      }
    }
  }
  // Other notifications and answers to the server's own requests go as they are.
  to_server_(std::string(line));
}

void Relay::from_server(mcp::Outgoing message) {
  auto answer = mcp::renamed_answer(message);
  if (!answer) return to_client_(std::move(message));  // a notification or the server's own request
  if (answer->id == replayed_initialize_) return;
  auto found = open_.find(answer->id);
  if (found == open_.end()) {
    spdlog::debug("MCP: an answer to request {} that is no longer open was dropped", answer->id);
    return;
  }
  json::value client_id = std::move(found->second.client_id);
  open_.erase(found);
  to_client_(mcp::with_client_id(std::move(message), *answer, client_id));
}

}  // namespace quillmere::join
