#include "join/relay.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/serialize.hpp>
#include <utility>
#include <vector>

namespace quillmere::join {

namespace json = boost::json;

Relay::Relay(ToClient to_client, std::size_t max_open) : to_client_(std::move(to_client)), max_open_(max_open) {}

void Relay::set_server(ToServer to_server) {
  bool again = static_cast<bool>(to_server_);
  to_server_ = std::move(to_server);
  if (!again || !initialize_params_) return;
  own_requests_.clear();  // the server that would have answered them is gone
  send_own("initialize", *initialize_params_);
  if (initialized_) to_server_(mcp::notification_line("notifications/initialized", {}));
  auto tasks = tasks_.move_to_new_server();
  for (auto& call : tasks) send_own("tools/call", std::move(call));
  // A server in this process answers some requests (ping, tools/list, tasks/get)
  // while it is handed them, which closes them in open_: hand over a copy.
  std::vector<std::string> lines;
  for (const auto& [id, open] : open_) lines.push_back(open.line);
  for (auto& line : lines) to_server_(std::move(line));
  spdlog::info("MCP: {} working task(s) made again and {} open request(s) sent again to the new server", tasks.size(),
               lines.size());
}

void Relay::send_own(std::string_view method, json::object params) {
  std::uint64_t ours = next_id_++;
  own_requests_.insert(ours);
  to_server_(json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"id", ours}, {"method", method}, {"params", std::move(params)}}));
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
  Open open{request.id, line, request.method, {}};
  if (auto* task = request.params.if_contains("taskId"); task && task->is_string()) open.task_id = task->get_string();
  open_.emplace(ours, std::move(open));
  return line;
}

void Relay::from_client(std::string_view line) {
  mcp::Message message = mcp::parse_message(line);
  if (auto* request = std::get_if<mcp::Request>(&message)) {
    if (request->method == "initialize") initialize_params_ = request->params;
    if (auto* task = request->params.if_contains("taskId");
        request->method.starts_with("tasks/") && task && task->is_string() && tasks_.lost(task->get_string())) {
      return to_client_(mcp::Outgoing{
          mcp::error_line(request->id, mcp::error_code::invalid_params,
                          "Task `" + std::string(task->get_string()) +
                              "` had ended on the feedback server that went away, and its result went with it"),
          nullptr,
          {}});
    }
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
  if (!answer) {  // a notification or the server's own request
    tasks_.notified(message);
    return to_client_(std::move(message));
  }
  if (own_requests_.erase(answer->id)) return;
  auto found = open_.find(answer->id);
  if (found == open_.end()) {
    spdlog::debug("MCP: an answer to request {} that is no longer open was dropped", answer->id);
    return;
  }
  Open open = std::move(found->second);
  open_.erase(found);
  tasks_.answered(open.method, open.task_id, open.line, message);
  to_client_(mcp::with_client_id(std::move(message), *answer, open.client_id));
}

}  // namespace quillmere::join
