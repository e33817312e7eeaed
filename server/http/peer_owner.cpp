#include "http/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillmere::http {

namespace {

using boost::asio::ip::tcp;

// The address bytes in network order, 4 or 16 of them.
std::array<unsigned char, 16> address_bytes(const tcp::endpoint& endpoint, std::size_t& size) {
  std::array<unsigned char, 16> bytes{};
  if (endpoint.address().is_v4()) {
    auto v4 = endpoint.address().to_v4().to_bytes();
    std::memcpy(bytes.data(), v4.data(), v4.size());
    size = v4.size();
  } else {
    auto v6 = endpoint.address().to_v6().to_bytes();
    std::memcpy(bytes.data(), v6.data(), v6.size());
    size = v6.size();
  }
  return bytes;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One exact lookup: the kernel finds the socket whose own end is `peer` and
// whose other end is `local`, and reports its owner.
}  // namespace

Result<uid_t> peer_uid_from_sock_diag(const tcp::endpoint& local, const tcp::endpoint& peer) {
  Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.get() < 0) {
    return err(std::string("socket diagnostics unavailable: ") + std::strerror(errno));
  }
  timeval wait{1, 0};  // the kernel answers at once; never hang the I/O thread
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(peer.port());
  request.body.id.idiag_dport = htons(local.port());
  std::size_t size = 0;
  auto source = address_bytes(peer, size);
  std::memcpy(request.body.id.idiag_src, source.data(), size);
  auto destination = address_bytes(local, size);
  std::memcpy(request.body.id.idiag_dst, destination.data(), size);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return err(std::string("socket diagnostics request failed: ") + std::strerror(errno));
  }
  alignas(nlmsghdr) std::array<char, 8192> reply;
  ssize_t n;
  do {
    n = ::recv(sock.get(), reply.data(), reply.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return err(std::string("no answer from socket diagnostics: ") + std::strerror(errno));
  }
  int length = static_cast<int>(n);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(message, length);
       message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      auto* failure = static_cast<nlmsgerr*>(NLMSG_DATA(message));
      return err(std::string("socket diagnostics: ") + std::strerror(-failure->error));
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(message));
    // A listener on the peer's port would also match the lookup; only the
    // connected socket whose other end is ours counts.
    if (found->idiag_state == TCP_LISTEN || found->id.idiag_dport != htons(local.port())) {
      return err("the peer's socket is not connected to this server");
    }
    return static_cast<uid_t>(found->idiag_uid);
  }
  return err("socket diagnostics gave no answer for the peer");
}

namespace {

// "0100007F:1F90": the address as the kernel prints it (32-bit words in host order) and the port.
std::string proc_net_address(const tcp::endpoint& endpoint) {
  std::size_t size = 0;
  auto bytes = address_bytes(endpoint, size);
  std::string text;
  char word_text[16];
  for (std::size_t at = 0; at < size; at += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + at, 4);
    std::snprintf(word_text, sizeof word_text, "%08X", word);
    text += word_text;
  }
  std::snprintf(word_text, sizeof word_text, ":%04X", endpoint.port());
  return text + word_text;
}

}  // namespace

Result<uid_t> peer_uid_from_proc_net(const tcp::endpoint& local, const tcp::endpoint& peer) {
  const char* table = peer.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::ifstream in(table);
  if (!in) {
    return err(std::string("cannot read ") + table);
  }
  std::string want_local = proc_net_address(peer);
  std::string want_remote = proc_net_address(local);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, own, other, state, queues, timer, retransmits;
    long uid = -1;
    fields >> slot >> own >> other >> state >> queues >> timer >> retransmits >> uid;
    if (fields && own == want_local && other == want_remote && state != "0A") return static_cast<uid_t>(uid);
  }
  return err(std::string("no such connection in ") + table);
}

Result<uid_t> loopback_peer_uid(const tcp::endpoint& local, const tcp::endpoint& peer) {
  auto asked = peer_uid_from_sock_diag(local, peer);
  if (asked) return asked;
  auto read = peer_uid_from_proc_net(local, peer);
  if (read) return read;
  return err(asked.error().message + "; " + read.error().message);
}

}  // namespace quillmere::http
