// Tasks: a tool call the client polls instead of holding open, so the question
// outlives every single request. The store keeps each task's state and final
// result until its time to live runs out; the server decides what ends them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "mcp/feedback_tool.hpp"

namespace quillmere::mcp {

// A tool call's result, kept so it can be given more than once: a reply (whose
// images are sent without copying) or a whole result object.
struct ToolResult {
  std::shared_ptr<const sessions::Reply> reply;  // set for a reply
  boost::json::object object;                    // otherwise the result
  Facts facts;
  bool is_error() const;
};
// The result object, with the `extra` fields (`_meta`, `resultType`) added.
Outgoing result_body(const ToolResult& result, const boost::json::object& extra = {});
// The JSON-RPC answer line carrying `result` (plus `extra`) for request `id`.
Outgoing result_message(const boost::json::value& id, const ToolResult& result, const boost::json::object& extra = {});

namespace task_status {
inline constexpr std::string_view working = "working";
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace task_status

struct Task {
  explicit Task(boost::asio::io_context& io) : expiry(io) {}
  std::string id;
  std::string status{task_status::working};
  std::string status_message;
  std::string session_id;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point updated_at;
  std::chrono::milliseconds ttl{0};
  std::optional<ToolResult> result;
  std::vector<boost::json::value> result_requests;  // `tasks/result` calls waiting for the end
  boost::asio::steady_timer expiry;
  bool modern = false;  // made on a 2026-07-28 request: the tasks extension's shapes
  bool terminal() const { return status != task_status::working; }
};

// The task as `tasks/get`, `tasks/cancel` and the status notification carry it
// (2026-07-28: `ttlMs` and `pollIntervalMs`, flat with `resultType`).
boost::json::object task_record(const Task& task, std::chrono::milliseconds poll_interval);
// `{"_meta": …}` tying a result to its task.
boost::json::object related_task_meta(std::string_view task_id);
// An instant as the protocol writes it: 2026-12-17T13:04:12.345Z.
std::string iso_time(std::chrono::system_clock::time_point when);

// A tool call's `_meta` entry that asks for its task to keep this id: a joined
// `quillmere mcp` makes its assistant's working tasks again so on the server that
// took over from one that went away (join/relay.hpp), and the assistant polls
// the ids it knows. Named under a reverse-DNS prefix of our own, as `_meta` keys
// that are not the protocol's must be (the schema's MetaObject).
inline constexpr std::string_view kKeptTaskIdMeta = "org.quillmere/task-id";
// The id a call's params ask for with kKeptTaskIdMeta; empty when none.
std::string kept_task_id(const boost::json::object& call_params);

// Checks a requested time to live: missing takes `fallback`, zero or negative is
// refused, longer than the limit is shortened to it.
Result<std::chrono::milliseconds> task_ttl(const boost::json::object* task_params, std::chrono::milliseconds fallback);

class TaskStore {
 public:
  // Told when a task's time to live ran out, before it is forgotten.
  using OnExpired = std::function<void(Task& task)>;

  TaskStore(boost::asio::io_context& io, OnExpired on_expired);

  // A new working task, under `kept_id` when one is given and not taken. A full
  // store forgets its oldest finished task to make room, never a working one:
  // full of working tasks, it refuses the new one.
  Result<Task*> create(std::string session_id, std::chrono::milliseconds ttl, std::string status_message,
                       std::string_view kept_id = {});
  Task* find(std::string_view id);
  // Tasks newest first from `cursor` (an id), at most `page`; the cursor of the next page, if any.
  std::vector<const Task*> list(std::string_view cursor, std::size_t page, std::optional<std::string>& next) const;
  std::size_t size() const { return tasks_.size(); }
  // Tasks still waiting for their question's end.
  std::size_t working() const;
  void clear();

 private:
  void forget(const std::string& id);
  void make_room();

  boost::asio::io_context& io_;
  OnExpired on_expired_;
  std::map<std::string, std::unique_ptr<Task>, std::less<>> tasks_;
  std::vector<std::string> order_;  // ids, oldest first
};

}  // namespace quillmere::mcp
