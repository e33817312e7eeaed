// Any line the assistant can send on stdin, through the MCP line handler:
// answered with a result or a JSON-RPC error, never a crash.
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/mcp_server.hpp"

namespace {

using namespace quillmere;

// With a view document, so a client declaring the MCP Apps extension reaches
// the view's resource and its app-only tools too.
mcp::Options fuzz_options() {
  // Progress every 30 s never fires within one poll; a zero interval would re-arm forever.
  mcp::Options options{"fuzz", std::chrono::seconds(30), std::chrono::seconds(600)};
  options.view_document = "<!doctype html><title>view</title>";
  return options;
}

struct World {
  World() { spdlog::set_level(spdlog::level::off); }
  boost::asio::io_context io;
  sessions::Registry registry{io};
  std::size_t written = 0;
  mcp::Server server{io, registry, [this](mcp::Outgoing message) { written += message.text.size(); }, fuzz_options()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  world.server.handle_line(std::string_view(reinterpret_cast<const char*>(data), size));
  world.io.poll();
  world.io.restart();
  // A tool call that opened a session is answered so the next input starts clean.
  if (const auto* session = world.registry.current()) {
    world.registry.end(session->id, sessions::status::timeout, sessions::End::user_timeout);
    world.io.poll();
    world.io.restart();
  }
  return 0;
}
