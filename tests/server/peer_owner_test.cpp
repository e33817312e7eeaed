#include "http/peer_owner.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <functional>
#include <string>

#include "test_support.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using quillmere::http::loopback_peer_uid;
using quillmere::http::peer_allowed;
using quillmere::http::peer_uid_from_proc_net;
using quillmere::http::peer_uid_from_sock_diag;

using quillmere::Result;
using Lookup = std::function<Result<uid_t>(const tcp::endpoint&, const tcp::endpoint&)>;

const std::vector<std::pair<const char*, Lookup>> kLookups = {{"socket diagnostics", peer_uid_from_sock_diag},
                                                              {"/proc/net", peer_uid_from_proc_net},
                                                              {"either", loopback_peer_uid}};

TEST(PeerOwner, NamesTheOwnerOfOurOwnConnections) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address);
    acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) acceptor.bind({ip, 0}, ec);
    if (ec) {
      ASSERT_NE(std::string(address), "127.0.0.1") << ec.message();
      continue;  // no IPv6 loopback here
    }
    acceptor.listen();
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();
    for (const auto& [name, lookup] : kLookups) {
      auto uid = lookup(served.local_endpoint(), served.remote_endpoint());
      ASSERT_TRUE(uid) << name << " on " << address << ": " << uid.error().message;
      EXPECT_EQ(*uid, ::geteuid()) << name << " on " << address;
    }
  }
}

// A forked child switches to `nobody` and connects, as another user's program would.
TEST(PeerOwner, NamesAnotherUsersConnection) {
  QUILLMERE_REQUIRE(::geteuid() == 0, "root, to switch to another user");
  const uid_t nobody = 65534;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto target = acceptor.local_endpoint();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    char byte = connected ? 'k' : 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    ::pause();  // holds the connection until the parent ends it
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'k');
  tcp::socket served = acceptor.accept();
  for (const auto& [name, lookup] : kLookups) {
    auto uid = lookup(served.local_endpoint(), served.remote_endpoint());
    EXPECT_TRUE(uid) << name << ": " << (uid ? "" : uid.error().message);
    if (uid) {
      EXPECT_EQ(*uid, nobody) << name;
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(PeerOwner, UnknownConnectionsAreNotFound) {
  // Ports nothing is connected from: both ways say so rather than guess.
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 1);
  tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), 2);
  for (const auto& [name, lookup] : kLookups) {
    auto uid = lookup(local, peer);
    ASSERT_FALSE(uid) << name;
    EXPECT_FALSE(uid.error().message.empty()) << name;
  }
}

TEST(PeerOwner, OnlyTheOwnerOrRootIsAllowed) {
  struct Case {
    std::optional<uid_t> peer;
    uid_t server;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{1000, 1000, true},
                                         {0, 1000, true},
                                         {1001, 1000, false},
                                         {65534, 0, false},
                                         {std::nullopt, 1000, false},
                                         {std::nullopt, 0, false}}) {
    Result<uid_t> peer = c.peer ? Result<uid_t>(*c.peer) : quillmere::err("unknown");
    EXPECT_EQ(peer_allowed(peer, c.server), c.allowed)
        << (c.peer ? std::to_string(*c.peer) : "unknown") << " to " << c.server;
  }
}

}  // namespace
