// The tasks an assistant made through a joined `quillmere mcp`, as its relay
// learns of them from the answers it passes on: for each working task, the call
// that made it, so that the server that takes over when this one goes away
// makes it again under the same id (and asks its question again), and the
// assistant's next `tasks/get` finds it there. A task that had ended took its
// result with the server that went away: it is named as lost, not unknown.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "mcp/jsonrpc.hpp"

namespace quillmere::join {

class RelayedTasks {
 public:
  explicit RelayedTasks(std::size_t max_tasks = limits::kRelayedTasks) : max_tasks_(max_tasks) {}

  // The server answered a request of `method` (`task_id`: the task a tasks/*
  // request names; `line`: the request as sent) with `answer`.
  void answered(std::string_view method, std::string_view task_id, std::string_view line, const mcp::Outgoing& answer);
  // A notification from the server (a task's status among them).
  void notified(const mcp::Outgoing& message);

  // The server changed: the params of the calls that make the working tasks
  // again there, each asking to keep its id. The tasks that had ended are lost from now on.
  std::vector<boost::json::object> move_to_new_server();

  // The task ended on a server that went away, with its result.
  bool lost(std::string_view task_id) const { return lost_.contains(task_id); }
  std::size_t working() const { return working_.size(); }

 private:
  struct Working {
    boost::json::object call_params;
    std::chrono::steady_clock::time_point expires;  // its time to live, as the server gave it
  };
  void created(const boost::json::object& record, std::string_view line);
  void ended(std::string_view task_id);

  std::size_t max_tasks_;
  std::map<std::string, Working, std::less<>> working_;
  std::deque<std::string> ended_;  // on the server that answers now, oldest first
  std::set<std::string, std::less<>> lost_;
  std::deque<std::string> lost_order_;  // oldest first, so the oldest is forgotten first
};

}  // namespace quillmere::join
