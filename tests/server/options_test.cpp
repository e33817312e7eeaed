#include "app/options.hpp"

#include <gtest/gtest.h>

using namespace quillmere::app;

namespace {

TEST(Options, ParsesEveryCommand) {
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
    bool error;
  };
  const std::vector<Case> cases = {
      {{"--help"}, Mode::help, false},
      {{"--version"}, Mode::version, false},
      {{"mcp"}, Mode::mcp, false},
      {{"serve"}, Mode::serve, false},
      {{"serve", "--help"}, Mode::help, false},
      {{"serve", "--port", "0", "--demo"}, Mode::serve, false},
      {{"serve", "--port=9000"}, Mode::serve, false},
      {{"ask", "Is it right?", "--project", "/tmp", "--timeout", "30"}, Mode::ask, false},
      {{}, Mode::help, true},
      {{"launch"}, Mode::help, true},
      {{"serve", "--port"}, Mode::serve, true},
      {{"serve", "--port", "70000"}, Mode::serve, true},
      {{"serve", "--port", "12x"}, Mode::serve, true},
      {{"mcp", "--demo"}, Mode::mcp, true},
      {{"mcp", "--deadline", "55"}, Mode::mcp, false},
      {{"mcp", "--deadline=1"}, Mode::mcp, true},
      {{"mcp", "--deadline", "soon"}, Mode::mcp, true},
      {{"serve", "--deadline", "55"}, Mode::serve, true},
      {{"ask"}, Mode::ask, true},
      {{"ask", "q", "--timeout", "-3"}, Mode::ask, true},
      {{"ask", "q", "extra"}, Mode::ask, true},
      {{"serve", "--mcp-port", "8766"}, Mode::serve, false},
      {{"mcp", "--mcp-port=0"}, Mode::mcp, false},
      {{"serve", "--mcp-port", "70000"}, Mode::serve, true},
      {{"serve", "--mcp-port"}, Mode::serve, true},
      {{"ask", "q", "--mcp-port", "8766"}, Mode::ask, true},
      {{"setup", "remote", "devbox"}, Mode::setup, false},
      {{"setup", "codex", "devbox"}, Mode::setup, true},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    EXPECT_EQ(options.ok(), !c.error) << joined << "-> " << (options ? "" : options.error().message);
    if (!c.error && options) {
      EXPECT_EQ(options->mode, c.mode) << joined;
    }
  }
  auto ask = parse_options({"ask", "Is it right?", "--project", "/tmp", "--timeout", "30"});
  ASSERT_TRUE(ask.ok());
  EXPECT_EQ(ask->summary, "Is it right?");
  EXPECT_EQ(ask->project, "/tmp");
  EXPECT_EQ(ask->timeout, 30.0);
  EXPECT_EQ(parse_options({"serve", "--port=9000", "--demo"})->port, 9000);
  EXPECT_TRUE(parse_options({"serve", "--demo"})->demo);
  EXPECT_EQ(parse_options({"mcp", "--deadline=55"})->deadline, std::chrono::seconds(55));
  EXPECT_NE(parse_options({"mcp", "--deadline", "1"}).error().message.find("--deadline must be at least 2 seconds"),
            std::string::npos);
}

// serve and doctor take the port by the same rule, so the doctor checks the port serve would take.
TEST(Options, ChoosesThePortFromTheFlagThenQuillmerePort) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view env_port;
    std::optional<unsigned short> port;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {{"serve"}, "", 8765},
      {{"serve"}, "9100", 9100},
      {{"doctor"}, "0", 0},
      {{"doctor", "--port", "9200"}, "9100", 9200},
      {{"doctor", "--port", "9200"}, "nonsense", 9200},
      {{"serve"}, "12x", std::nullopt},
      {{"doctor"}, "70000", std::nullopt},
      {{"doctor"}, "-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_TRUE(options.ok());
    auto port = chosen_port(*options, c.env_port);
    if (c.port) {
      ASSERT_TRUE(port.ok()) << "QUILLMERE_PORT=" << c.env_port << ": " << port.error().message;
      EXPECT_EQ(*port, *c.port) << "QUILLMERE_PORT=" << c.env_port;
    } else {
      ASSERT_FALSE(port.ok()) << "QUILLMERE_PORT=" << c.env_port;
      EXPECT_NE(port.error().message.find("QUILLMERE_PORT=`" + std::string(c.env_port) + "`"), std::string::npos)
          << port.error().message;
    }
  }
}

// The MCP port opens only when asked for, by the flag or else QUILLMERE_MCP_PORT.
TEST(Options, ChoosesTheMcpPortFromTheFlagThenQuillmereMcpPortElseNone) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view env_port;
    std::optional<unsigned short> port;  // nothing: no MCP port
    bool refused;
  };
  const std::vector<Case> cases = {
      {{"serve"}, "", std::nullopt, false},
      {{"serve"}, "8766", 8766, false},
      {{"mcp"}, "0", 0, false},
      {{"serve", "--mcp-port", "9300"}, "8766", 9300, false},
      {{"mcp", "--mcp-port=9300"}, "nonsense", 9300, false},
      {{"serve"}, "87x", std::nullopt, true},
      {{"serve"}, "70000", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_TRUE(options.ok());
    auto port = chosen_mcp_port(*options, c.env_port);
    ASSERT_EQ(port.ok(), !c.refused) << "QUILLMERE_MCP_PORT=" << c.env_port;
    if (c.refused) {
      EXPECT_NE(port.error().message.find("QUILLMERE_MCP_PORT=`" + std::string(c.env_port) + "`"), std::string::npos)
          << port.error().message;
    } else {
      EXPECT_EQ(*port, c.port) << "QUILLMERE_MCP_PORT=" << c.env_port;
    }
  }
  EXPECT_EQ(parse_options({"setup", "remote", "devbox"})->host, "devbox");
}

}  // namespace
