// Whose process is at the other end of a loopback TCP connection. Host and
// Origin checks stop browsers, not local programs: on a shared machine any
// account can connect to 127.0.0.1, so each connection is served only when the
// kernel says its other end belongs to the server's own user (or root).
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace quillmere::http {

// The uid owning the socket at `peer` that is connected to our `local` end,
// asked of the kernel's socket diagnostics (netlink), else read from
// /proc/net/tcp or tcp6. Empty when neither can tell (the reason in `why`).
std::optional<uid_t> loopback_peer_uid(const boost::asio::ip::tcp::endpoint& local,
                                       const boost::asio::ip::tcp::endpoint& peer, std::string* why = nullptr);

// The two ways of asking, on their own (tested each).
std::optional<uid_t> peer_uid_from_sock_diag(const boost::asio::ip::tcp::endpoint& local,
                                             const boost::asio::ip::tcp::endpoint& peer, std::string& why);
std::optional<uid_t> peer_uid_from_proc_net(const boost::asio::ip::tcp::endpoint& local,
                                            const boost::asio::ip::tcp::endpoint& peer, std::string& why);

// Whether a peer owned by `peer` may use a server run by `server`.
inline bool peer_allowed(std::optional<uid_t> peer, uid_t server) {
  return peer && (*peer == server || *peer == 0);
}

}  // namespace quillmere::http
