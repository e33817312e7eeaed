// Any bytes a local program can send to the port, through the whole request
// path: the peer-owner check, the parser with its limits, the Host/Origin
// guard, the router and the API (and the WebSocket upgrade). The real server
// listens on a loopback port; each input is one connection.
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "api/api.hpp"
#include "api/site.hpp"
#include "api/web_content.hpp"
#include "channel/hub.hpp"
#include "server_assets.hpp"
#include "store/document_writer.hpp"

namespace {

using namespace quillmere;
namespace json = boost::json;

// Far above what any input takes (the server answers at once, and our side is
// shut as soon as the input is sent), far below libFuzzer's own time-out.
constexpr std::chrono::seconds kGiveUp{10};

std::filesystem::path temp_folder() {
  char pattern[] = "/tmp/quillmere-fuzz-XXXXXX";
  return ::mkdtemp(pattern);
}

struct World {
  World() {
    spdlog::set_level(spdlog::level::off);
    port = server.listen(0, false).value();
  }
  ~World() { std::filesystem::remove_all(dir); }
  boost::asio::io_context io;
  std::filesystem::path dir = temp_folder();
  sessions::Registry registry{io};
  commands::Runner runner{io, commands::Limits{0, std::chrono::seconds(1)}};
  channel::Hub hub{io, registry, runner};
  store::DocumentWriter writer;
  store::DocumentStore::Post post = [this](std::function<void()> job) { boost::asio::post(io, std::move(job)); };
  store::DocumentStore settings{dir / "settings.json", 1 << 20, json::object{}, writer, post};
  store::DocumentStore history{dir / "history.json", 1 << 20, json::object{{"sessions", json::array{}}}, writer, post};
  store::DocumentStore level{dir / "level.json", 4096, json::object{{"logLevel", 2}}, writer, post};
  store::DraftStore drafts{dir / "drafts", writer, post};
  api::Api api{registry, settings, history, level};
  api::WebContent web{assets::server_assets(), {}};
  api::Site server{io, api, drafts, web, hub, registry, "fuzz"};
  unsigned short port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(world.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) std::abort();
  // Reset rather than close, so a million connections leave no TIME_WAIT behind.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

  // We send the input, then shut our side: whatever the input was (a whole
  // request, half of one, a WebSocket upgrade), the server then has nothing left
  // to wait for and must answer and close within the give-up. A connection still
  // open then is a hang, kept as a finding.
  std::size_t sent = 0;
  bool shut = false;
  bool closed = false;
  char sink[65536];
  auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    world.io.poll();
    world.io.restart();
    if (sent < size) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      closed = n < 0 && errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN;  // the server reset it
      if (closed) break;
    } else if (!shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN);  // the server closed its side
    if (n < 0 && !closed) world.io.run_one_for(std::chrono::milliseconds(1));
  }
  if (!closed) {
    std::fprintf(stderr,
                 "fuzz_http: the server held the connection open for %lld s %s: a hang (a request it never "
                 "answers, or a connection it never closes)\n",
                 static_cast<long long>(kGiveUp.count()),
                 sent == size ? "after the whole input was sent and our side shut" : "without reading the whole input");
    std::abort();
  }
  ::close(fd);
  // Let the server notice the reset and free the connection.
  for (int i = 0; i < 3; ++i) {
    world.io.poll();
    world.io.restart();
  }
  return 0;
}
