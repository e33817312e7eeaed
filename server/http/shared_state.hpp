// What the listener and every session share: the hub, the router, the limits,
// the port (the door check needs it) and the count of open connections.
// Sessions hold it by shared_ptr, so it outlives the last of them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "channel/hub.hpp"
#include "common/result.hpp"
#include "http/guard.hpp"
#include "http/router.hpp"
#include "limits.hpp"

namespace quillmere::http {

struct ServerLimits {
  std::size_t header = limits::kHeaderBytes;
  std::size_t websocket_message = limits::kWebSocketMessage;
  std::size_t websocket_write_queue = limits::kWebSocketWriteQueue;
  std::size_t connections = limits::kMaxConnections;
};

// The check every request head passes before anything else: the page port's
// by default (http/guard.hpp); the MCP port has its own.
using DoorCheck = std::function<Result<void, Refusal>(const GuardInput& input, unsigned short port)>;

struct SharedState {
  SharedState(boost::asio::io_context& io, Router router, channel::Hub& hub, ServerLimits limits)
      : io(io), hub(hub), router(std::move(router)), limits(limits) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Connections waiting for a request head, oldest first: when every slot is
  // taken, the oldest of them makes room (a browser simply reconnects), so a
  // flood of idle connections cannot lock the page out.
  std::uint64_t wait_for_request(std::function<void()> evict) {
    waiting.emplace(next_waiter, std::move(evict));
    return next_waiter++;
  }
  void stop_waiting(std::uint64_t ticket) { waiting.erase(ticket); }

  boost::asio::io_context& io;
  channel::Hub& hub;
  Router router;
  ServerLimits limits;
  unsigned short port = 0;
  DoorCheck door = check_request;
  uid_t owner = ::geteuid();
  std::size_t connections = 0;
  std::map<std::uint64_t, std::function<void()>> waiting;
  std::uint64_t next_waiter = 1;
};

// Held by every open connection: counts it against the connection limit.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<SharedState> state) : state_(std::move(state)) { ++state_->connections; }
  ~ConnectionSlot() { --state_->connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<SharedState> state_;
};

}  // namespace quillmere::http
