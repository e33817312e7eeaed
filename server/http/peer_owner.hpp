// Whose process is at the other end of a loopback TCP connection. Host and
// Origin checks stop browsers, not local programs: on a shared machine any
// account can connect to 127.0.0.1, so each connection is served only when the
// kernel says its other end belongs to the server's own user (or root).
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"

namespace quillmere::http {

// The uid owning the socket at `peer` that is connected to our `local` end,
// asked of the kernel's socket diagnostics (netlink), else read from
// /proc/net/tcp or tcp6; an error when neither can tell.
Result<uid_t> loopback_peer_uid(const boost::asio::ip::tcp::endpoint& local,
                                const boost::asio::ip::tcp::endpoint& peer);

// The two ways of asking, on their own (tested each).
Result<uid_t> peer_uid_from_sock_diag(const boost::asio::ip::tcp::endpoint& local,
                                      const boost::asio::ip::tcp::endpoint& peer);
Result<uid_t> peer_uid_from_proc_net(const boost::asio::ip::tcp::endpoint& local,
                                     const boost::asio::ip::tcp::endpoint& peer);

// Whether a peer owned by `peer` (an unknown owner never is) may use a server run by `server`.
inline bool peer_allowed(const Result<uid_t>& peer, uid_t server) {
  return peer && (*peer == server || *peer == 0);
}

}  // namespace quillmere::http
