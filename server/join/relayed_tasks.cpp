#include "join/relayed_tasks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <numeric>
#include <optional>
#include <utility>

#include "mcp/tasks.hpp"

namespace quillmere::join {

namespace json = boost::json;
using std::chrono::steady_clock;

namespace {

bool terminal(std::string_view status) {
  return status == mcp::task_status::completed || status == mcp::task_status::failed ||
         status == mcp::task_status::cancelled;
}

std::size_t size_of(const mcp::Outgoing& message) {
  if (message.parts.empty()) return message.text.size();
  return std::accumulate(message.parts.begin(), message.parts.end(), std::size_t{0},
                         [](std::size_t sum, std::string_view part) { return sum + part.size(); });
}

std::optional<json::object> parsed_object(std::string_view text) {
  boost::system::error_code ec;
  auto value = json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

const json::object* object_at(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_object() ? &value->get_object() : nullptr;
}

std::string_view string_at(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

}  // namespace

void RelayedTasks::answered(std::string_view method, std::string_view task_id, std::string_view line,
                            const mcp::Outgoing& answer) {
  bool is_long = size_of(answer) > limits::kRelayedTaskAnswer;  // then it carries a result
  auto parsed = is_long ? std::nullopt : parsed_object(answer.joined());
  const json::object* result = parsed ? object_at(*parsed, "result") : nullptr;
  if (method == "tools/call") {
    if (!result) return;
    // 2025-11-25 puts the task in `task`; the tasks extension answers with it flat.
    if (const auto* record = object_at(*result, "task")) return created(*record, line);
    if (string_at(*result, "resultType") == "task") created(*result, line);
    return;
  }
  if (task_id.empty() || !method.starts_with("tasks/")) return;
  bool refused = parsed && parsed->contains("error");  // no such task there (any more), or it had ended
  if (refused || method == "tasks/result" || method == "tasks/cancel") return ended(task_id);
  if (method == "tasks/get" && (is_long || (result && terminal(string_at(*result, "status"))))) ended(task_id);
}

void RelayedTasks::notified(const mcp::Outgoing& message) {
  if (!message.parts.empty() || message.text.find("notifications/tasks/status") == std::string::npos) return;
  auto parsed = parsed_object(message.text);
  const json::object* params = parsed ? object_at(*parsed, "params") : nullptr;
  if (params && string_at(*parsed, "method") == "notifications/tasks/status" && terminal(string_at(*params, "status")))
    ended(string_at(*params, "taskId"));
}

void RelayedTasks::created(const json::object& record, std::string_view line) {
  auto id = string_at(record, "taskId");
  auto request = parsed_object(line);
  const json::object* params = request ? object_at(*request, "params") : nullptr;
  if (id.empty() || !params) return;
  auto ttl = limits::kMaxTaskTtl;
  for (const char* key : {"ttl", "ttlMs"}) {
    if (auto* given = record.if_contains(key); given && given->is_number())
      ttl = std::chrono::milliseconds(static_cast<long long>(given->to_number<double>()));
  }
  if (working_.size() >= max_tasks_) {
    auto soonest = std::min_element(working_.begin(), working_.end(),
                                    [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
    spdlog::warn("MCP: more than {} tasks working; task {} will not be made again if the server changes", max_tasks_,
                 soonest->first);
    working_.erase(soonest);
  }
  working_.insert_or_assign(std::string(id), Working{*params, steady_clock::now() + ttl});
}

void RelayedTasks::ended(std::string_view task_id) {
  auto found = working_.find(task_id);
  if (found == working_.end()) return;
  ended_.push_back(found->first);
  working_.erase(found);
  if (ended_.size() > max_tasks_) ended_.pop_front();
}

std::vector<json::object> RelayedTasks::move_to_new_server() {
  auto lose = [this](std::string id) {
    if (!lost_.insert(id).second) return;
    lost_order_.push_back(std::move(id));
    if (lost_order_.size() > max_tasks_) {
      lost_.erase(lost_order_.front());
      lost_order_.pop_front();
    }
  };
  for (auto& id : std::exchange(ended_, {})) lose(std::move(id));
  std::vector<json::object> calls;
  auto now = steady_clock::now();
  for (auto it = working_.begin(); it != working_.end();) {
    if (it->second.expires <= now) {
      lose(it->first);  // its time to live ran out with the old server
      it = working_.erase(it);
      continue;
    }
    json::object params = it->second.call_params;
    json::object meta;
    if (const auto* given = object_at(params, "_meta")) meta = *given;
    meta[mcp::kKeptTaskIdMeta] = it->first;
    params["_meta"] = std::move(meta);
    calls.push_back(std::move(params));
    ++it;
  }
  return calls;
}

}  // namespace quillmere::join
