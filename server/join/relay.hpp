// The assistant's side of a joined `quillmere mcp`: it passes the assistant's
// messages to whichever server answers them (the running server through its
// socket, or a server of its own after that one went away) and the answers
// back. It keeps what it needs to start over with another server without the
// assistant noticing: the `initialize` it sent, every request not yet answered,
// and the calls that made its tasks still working (relayed_tasks.hpp). Request
// ids are renamed on the way (and put back in the answers), so what the relay
// sends again of its own accord has answers that are dropped, not passed on.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "join/relayed_tasks.hpp"
#include "limits.hpp"
#include "mcp/jsonrpc.hpp"

namespace quillmere::join {

class Relay {
 public:
  using ToClient = std::function<void(mcp::Outgoing message)>;
  using ToServer = std::function<void(std::string line)>;

  explicit Relay(ToClient to_client, std::size_t max_open = limits::kRelayedRequests);

  // The server that answers from now on. A server after the first is told again
  // who the assistant is, makes the working tasks again and gets the requests still open.
  void set_server(ToServer to_server);
  // The server went away. Until the next set_server, the assistant's messages
  // are not passed on; each calls `find_one` instead (requests are kept and
  // sent to the next server, notifications would mean nothing to it).
  void server_gone(std::function<void()> find_one);
  // One line from the assistant.
  void from_client(std::string_view line);
  // One message from the server.
  void from_server(mcp::Outgoing message);
  // Requests sent and not yet answered.
  std::size_t open_requests() const { return open_.size(); }
  // Whether something of the assistant's waits on the server: an open request or a working task.
  bool waits_on_server() const { return !open_.empty() || tasks_.working() > 0; }

 private:
  struct Open {
    boost::json::value client_id;
    std::string line;  // as sent to the server (with our id)
    std::string method;
    std::string task_id;  // the task a tasks/* request names
  };
  std::string forward(const mcp::Request& request);
  // A request of ours, whose answer is not the assistant's business.
  void send_own(std::string_view method, boost::json::object params);

  ToClient to_client_;
  ToServer to_server_;
  std::size_t max_open_;
  std::optional<boost::json::object> initialize_params_;
  bool initialized_ = false;
  std::map<std::uint64_t, Open> open_;
  std::uint64_t next_id_ = 1;
  std::set<std::uint64_t> own_requests_;  // their answers are dropped
  RelayedTasks tasks_;
};

}  // namespace quillmere::join
