// The assistant's side of a joined `quillmere mcp`: it passes the assistant's
// messages to whichever server answers them (the running server through its
// socket, or a server of its own after that one went away) and the answers
// back. It keeps what it needs to start over with another server without the
// assistant noticing: the `initialize` it sent, and every request not yet
// answered. Request ids are renamed on the way (and put back in the answers), so
// an `initialize` sent again has an answer that is dropped, not passed on.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "mcp/jsonrpc.hpp"

namespace quillmere::join {

class Relay {
 public:
  using ToClient = std::function<void(mcp::Outgoing message)>;
  using ToServer = std::function<void(std::string line)>;

  explicit Relay(ToClient to_client, std::size_t max_open = limits::kRelayedRequests);

  // The server that answers from now on. A server after the first is told again
  // who the assistant is and gets the requests still open.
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

 private:
  struct Open {
    boost::json::value client_id;
    std::string line;  // as sent to the server (with our id)
  };
  std::string forward(const mcp::Request& request);

  ToClient to_client_;
  ToServer to_server_;
  std::size_t max_open_;
  std::optional<boost::json::object> initialize_params_;
  bool initialized_ = false;
  std::map<std::uint64_t, Open> open_;
  std::uint64_t next_id_ = 1;
  std::optional<std::uint64_t> replayed_initialize_;  // its answer is dropped
};

}  // namespace quillmere::join
