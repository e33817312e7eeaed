// What a child of the server inherits: stdin, stdout and stderr, nothing more;
// and the sockets the server opens are closed on exec in the first place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <fstream>

#include "process/no_inherit.hpp"
#include "process/run.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using stream_protocol = asio::local::stream_protocol;

bool closed_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(Spawn, AChildGetsNoDescriptorOfTheServersBeyondStderr) {
  // Descriptors opened the careless way, as a library or an fstream would.
  int loose_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  int loose_pipe[2];
  ASSERT_GE(loose_socket, 0);
  ASSERT_EQ(::pipe(loose_pipe), 0);
  std::ifstream loose_file("/proc/self/status");
  ASSERT_TRUE(loose_file);

  // The shell lists its own descriptors (`ls` would show the one it reads the folder with).
  auto run = quillmere::process::run_program({"/bin/sh", "-c", "ls /proc/$$/fd"}, std::chrono::seconds(10));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "0\n1\n2\n");

  ::close(loose_socket);
  ::close(loose_pipe[0]);
  ::close(loose_pipe[1]);
}

TEST(NoInherit, TcpAndLocalSocketsAreClosedOnExecFromTheStart) {
  asio::io_context io;
  boost::system::error_code ec;

  tcp::acceptor acceptor(io);
  quillmere::process::open_not_inherited(acceptor, tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  acceptor.listen();
  tcp::socket client(io);
  quillmere::process::open_not_inherited(client, tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  client.connect(acceptor.local_endpoint());
  acceptor.wait(tcp::acceptor::wait_read);
  auto accepted = quillmere::process::accept_not_inherited(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(accepted.remote_endpoint(), client.local_endpoint());
  EXPECT_TRUE(closed_on_exec(acceptor.native_handle()));
  EXPECT_TRUE(closed_on_exec(client.native_handle()));
  EXPECT_TRUE(closed_on_exec(accepted.native_handle()));
  // Nothing more waits: the next take says so instead of blocking.
  (void)quillmere::process::accept_not_inherited(acceptor, ec);
  EXPECT_EQ(ec, asio::error::would_block);

  auto path = std::filesystem::temp_directory_path() / ("no-inherit-" + std::to_string(::getpid()) + ".sock");
  std::filesystem::remove(path);
  stream_protocol::acceptor local(io);
  quillmere::process::open_not_inherited(local, stream_protocol(), ec);
  ASSERT_FALSE(ec) << ec.message();
  local.bind(stream_protocol::endpoint(path.string()));
  local.listen();
  stream_protocol::socket joined(io);
  quillmere::process::open_not_inherited(joined, stream_protocol(), ec);
  joined.connect(stream_protocol::endpoint(path.string()));
  local.wait(stream_protocol::acceptor::wait_read);
  auto link = quillmere::process::accept_not_inherited(local, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(closed_on_exec(local.native_handle()));
  EXPECT_TRUE(closed_on_exec(joined.native_handle()));
  EXPECT_TRUE(closed_on_exec(link.native_handle()));
  std::filesystem::remove(path);
}

}  // namespace
