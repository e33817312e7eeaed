#include "mcp/tasks.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cmath>

#include "limits.hpp"

namespace quillmere::mcp {

namespace json = boost::json;
using namespace std::chrono;

bool ToolResult::is_error() const {
  if (reply) return false;
  auto* flag = object.if_contains("isError");
  return flag && flag->is_bool() && flag->get_bool();
}

Outgoing result_body(const ToolResult& result, const json::object& extra) {
  if (result.reply) return reply_result(result.reply, result.facts, extra);
  json::object object = result.object;
  for (const auto& [key, value] : extra) object[key] = value;
  return Outgoing{json::serialize(object), nullptr, {}};
}

Outgoing result_message(const json::value& id, const ToolResult& result, const json::object& extra) {
  return wrap(result_prefix(id), result_body(result, extra), "}");
}

std::string iso_time(system_clock::time_point when) {
  auto ms = time_point_cast<milliseconds>(when);
  auto seconds = time_point_cast<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(system_clock::to_time_t(seconds)),
                     (ms - seconds).count());
}

json::object task_record(const Task& task, milliseconds poll_interval) {
  json::object record{{"taskId", task.id},
                      {"status", task.status},
                      {"createdAt", iso_time(task.created_at)},
                      {"lastUpdatedAt", iso_time(task.updated_at)},
                      {task.modern ? "ttlMs" : "ttl", task.ttl.count()},
                      {task.modern ? "pollIntervalMs" : "pollInterval", poll_interval.count()}};
  if (!task.status_message.empty()) record["statusMessage"] = task.status_message;
  return record;
}

json::object related_task_meta(std::string_view task_id) {
  return {{"_meta", json::object{{"io.modelcontextprotocol/related-task", json::object{{"taskId", task_id}}}}}};
}

std::string kept_task_id(const json::object& call_params) {
  auto* meta = call_params.if_contains("_meta");
  if (!meta || !meta->is_object()) return {};
  auto* id = meta->get_object().if_contains(kKeptTaskIdMeta);
  if (!id || !id->is_string()) return {};
  return std::string(id->get_string());
}

Result<milliseconds> task_ttl(const json::object* params, milliseconds fallback) {
  const json::value* ttl = params ? params->if_contains("ttl") : nullptr;
  if (!ttl || ttl->is_null()) return std::min(fallback, limits::kMaxTaskTtl);
  if (!ttl->is_number()) return err("`task.ttl` must be a number of milliseconds");
  double asked = ttl->to_number<double>();
  if (!(asked >= 1)) return err("`task.ttl` must be at least 1 millisecond; " + json::serialize(*ttl) + " was asked");
  if (asked > static_cast<double>(limits::kMaxTaskTtl.count())) {
    spdlog::info("MCP: task time to live of {} ms shortened to {} ms", json::serialize(*ttl),
                 limits::kMaxTaskTtl.count());
    return limits::kMaxTaskTtl;
  }
  return milliseconds(static_cast<long long>(std::ceil(asked)));
}

TaskStore::TaskStore(boost::asio::io_context& io, OnExpired on_expired) : io_(io), on_expired_(std::move(on_expired)) {}

void TaskStore::make_room() {
  if (tasks_.size() < limits::kTasksKept) return;
  // The oldest finished task goes first; its client had its whole time to live to fetch it.
  auto oldest =
      std::find_if(order_.begin(), order_.end(), [&](const std::string& id) { return tasks_.at(id)->terminal(); });
  if (oldest == order_.end()) return;
  spdlog::info("MCP: {} tasks kept; forgetting the oldest finished one ({}) early", tasks_.size(), *oldest);
  forget(std::string(*oldest));
}

Result<Task*> TaskStore::create(std::string session_id, milliseconds ttl, std::string status_message,
                                std::string_view kept_id) {
  make_room();
  if (tasks_.size() >= limits::kTasksKept) {
    return err("Too many tasks at once: all " + std::to_string(tasks_.size()) +
               " tasks kept (the most kept at once) are still working, and none is forgotten to make room; "
               "wait for one to finish, or cancel one, then ask again");
  }
  auto task = std::make_unique<Task>(io_);
  bool keep = !kept_id.empty() && kept_id.size() <= limits::kTaskIdLength && !tasks_.contains(kept_id);
  if (!kept_id.empty() && !keep)
    spdlog::warn("MCP: a task cannot keep the id `{:.{}}`; it gets a new one", kept_id, limits::kTaskIdLength);
  task->id = keep ? std::string(kept_id) : sessions::new_session_id();
  task->session_id = std::move(session_id);
  task->status_message = std::move(status_message);
  task->created_at = task->updated_at = system_clock::now();
  task->ttl = ttl;
  task->expiry.expires_after(ttl);
  task->expiry.async_wait([this, id = task->id](const boost::system::error_code& ec) {
    if (ec) return;
    auto found = tasks_.find(id);
    if (found == tasks_.end()) return;
    spdlog::info("MCP: task {} reached the end of its time to live", id);
    if (on_expired_) on_expired_(*found->second);
    forget(id);
  });
  auto* raw = task.get();
  order_.push_back(task->id);
  tasks_.emplace(task->id, std::move(task));
  return raw;
}

std::size_t TaskStore::working() const {
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const auto& entry) { return !entry.second->terminal(); }));
}

Task* TaskStore::find(std::string_view id) {
  auto found = tasks_.find(id);
  return found == tasks_.end() ? nullptr : found->second.get();
}

std::vector<const Task*> TaskStore::list(std::string_view cursor, std::size_t page,
                                         std::optional<std::string>& next) const {
  std::vector<const Task*> tasks;
  next.reset();
  auto it = order_.rbegin();
  if (!cursor.empty()) {
    it = std::find(order_.rbegin(), order_.rend(), cursor);
    if (it != order_.rend()) ++it;
  }
  for (; it != order_.rend(); ++it) {
    if (tasks.size() == page) {
      next = tasks.back()->id;
      break;
    }
    tasks.push_back(tasks_.at(*it).get());
  }
  return tasks;
}

void TaskStore::forget(const std::string& id) {
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return;
  found->second->expiry.cancel();
  tasks_.erase(found);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

void TaskStore::clear() {
  for (auto& [id, task] : tasks_) task->expiry.cancel();
  tasks_.clear();
  order_.clear();
}

}  // namespace quillmere::mcp
