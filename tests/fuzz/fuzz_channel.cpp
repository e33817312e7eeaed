// Any text a page can send over the WebSocket, through the hub's message
// handler: it answers or refuses, and never crashes. Commands are refused
// (no slots), so the fuzzer never runs what it makes up.
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "channel/hub.hpp"

namespace {

using namespace quillmere;

class DiscardingPage : public channel::PageLink {
 public:
  void send(channel::Frame frame) override { bytes += frame->size(); }
  void close(unsigned short, std::string_view) override {}
  std::size_t bytes = 0;
};

struct World {
  World() {
    spdlog::set_level(spdlog::level::off);
    registry.set_events({[this](const sessions::Session& s) { hub.announce_new(s); },
                         [this](const sessions::Session& s) { hub.announce_change(s); }});
    page = hub.attach(link);
  }
  boost::asio::io_context io;
  sessions::Registry registry{io};
  commands::Runner runner{io, commands::Limits{0, std::chrono::seconds(1)}};
  channel::Hub hub{io, registry, runner};
  std::shared_ptr<DiscardingPage> link = std::make_shared<DiscardingPage>();
  std::uint64_t page = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  // A session waits now and then, so replies are taken as well as refused.
  if (size > 0 && data[0] == '{' && !world.registry.current()) {
    world.registry.open("fuzz", "/tmp", std::chrono::milliseconds(0), [](sessions::End, sessions::Reply*) {});
  }
  world.hub.receive(world.page, std::string_view(reinterpret_cast<const char*>(data), size));
  world.io.poll();
  world.io.restart();
  return 0;
}
