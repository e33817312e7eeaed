#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "mcp/mcp_server.hpp"
#include "mcp/stdio.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

TEST(JsonRpc, ClassifiesEveryShape) {
  struct Case {
    const char* line;
    int code;  // 0 = not an error; 1 = request; 2 = notification; 3 = client response
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", 1},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 2},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", 3},
      {R"({"jsonrpc":"2.0","id":1,"method":)", mcp::error_code::parse_error},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", mcp::error_code::invalid_request},
      {R"("ping")", mcp::error_code::invalid_request},
      {R"({"id":1,"method":"ping"})", mcp::error_code::invalid_request},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", mcp::error_code::invalid_request},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", mcp::error_code::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", mcp::error_code::invalid_request},
      {R"({"jsonrpc":"2.0","id":1})", mcp::error_code::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", mcp::error_code::invalid_params},
  };
  for (const auto& c : cases) {
    auto message = mcp::parse_message(c.line);
    int got = 0;
    if (std::holds_alternative<mcp::Request>(message)) got = 1;
    if (std::holds_alternative<mcp::Notification>(message)) got = 2;
    if (std::holds_alternative<mcp::ClientResponse>(message)) got = 3;
    if (auto* invalid = std::get_if<mcp::Invalid>(&message)) got = invalid->code;
    EXPECT_EQ(got, c.code) << c.line;
  }
}

struct McpFixture : ::testing::Test {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  std::vector<json::object> out;
  std::map<std::string, mcp::StartedReply> drafts;  // unsent replies by project
  mcp::Server server{io, registry, [this](mcp::Outgoing m) { out.push_back(json::parse(m.joined()).as_object()); },
                     mcp::Options{"9.9.9", 50ms, 600s, [this](std::string_view project) {
                                    auto found = drafts.find(std::string(project));
                                    return found == drafts.end() ? std::nullopt
                                                                 : std::optional<mcp::StartedReply>(found->second);
                                  }}};

  json::object last() { return out.empty() ? json::object{} : out.back(); }

  // Runs the loop until `done` holds; the limit is only a safety net (the machine may be loaded).
  bool run_until(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      io.restart();
      io.run_for(20ms);
    }
    io.restart();
    return done();
  }
};

TEST_F(McpFixture, InitializeNegotiatesTheProtocolVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked +
                       R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    auto result = last().at("result").as_object();
    EXPECT_EQ(result.at("protocolVersion"), answered.c_str()) << asked;
    EXPECT_TRUE(result.at("capabilities").as_object().contains("tools"));
    EXPECT_EQ(result.at("serverInfo").at("version"), "9.9.9");
  }
}

TEST_F(McpFixture, AnswersErrorsWithStandardCodes) {
  server.handle_line("{not json");
  EXPECT_EQ(last().at("error").at("code"), -32700);
  EXPECT_TRUE(last().at("id").is_null());
  server.handle_line(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})");
  EXPECT_EQ(last().at("error").at("code"), -32601);
  EXPECT_EQ(last().at("id"), 7);
  server.handle_line(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"other"}})");
  EXPECT_EQ(last().at("error").at("code"), -32602);
  std::size_t before = out.size();
  server.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.handle_line("   ");
  EXPECT_EQ(out.size(), before) << "notifications and blank lines get no answer";
}

TEST_F(McpFixture, ToolCallAnswersWithTextAndImagesAfterProgress) {
  server.handle_line(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"interactive_feedback",
      "arguments":{"summary":"s","project_directory":"/tmp/x/","timeout":30},"_meta":{"progressToken":"tok"}}})");
  ASSERT_NE(registry.current(), nullptr);
  EXPECT_EQ(registry.current()->project_directory, "/tmp/x");
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(run_until([&] { return out.size() >= 2; }));
  EXPECT_EQ(out[0].at("method"), "notifications/progress");
  EXPECT_EQ(out[0].at("params").at("progressToken"), "tok");
  EXPECT_LT(out[0].at("params").at("progress").as_int64(), out[1].at("params").at("progress").as_int64());

  sessions::Reply reply;
  reply.text = "";
  reply.images.push_back(json::object{{"name", "a"}, {"type", "image/png"}, {"data", "QUJD"}});
  ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
  auto answer = last();
  EXPECT_EQ(answer.at("id"), "c1");
  auto content = answer.at("result").at("content").as_array();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0].at("type"), "text");
  EXPECT_NE(std::string(content[0].at("text").as_string()).find("1 image"), std::string::npos);
  EXPECT_EQ(content[1], (json::object{{"type", "image"}, {"data", "QUJD"}, {"mimeType", "image/png"}}));

  std::size_t count = out.size();
  io.run_for(150ms);
  EXPECT_EQ(out.size(), count) << "no progress after the answer";
}

TEST(McpTimeoutText, SaysHowMuchOfAReplyWasUnderWayAndToAskAgain) {
  struct Case {
    std::optional<mcp::StartedReply> started;
    std::string expected;  // "" when the plain time-out text is expected
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {mcp::StartedReply{1, 0}, "started typing a reply of 1 character but"},
      {mcp::StartedReply{240, 2}, "started typing a reply of 240 characters with 2 images attached"},
      {mcp::StartedReply{0, 1}, "started typing a reply with 1 image attached"},
  };
  for (const auto& c : cases) {
    std::string text = mcp::timeout_text(30s, c.started);
    EXPECT_EQ(text.rfind("No feedback from the user within 30 seconds", 0), 0u) << text;
    if (c.expected.empty()) {
      EXPECT_EQ(text.find("interactive_feedback again"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      EXPECT_NE(text.find("Call interactive_feedback again"), std::string::npos) << text;
    }
  }
}

TEST_F(McpFixture, TimeOutResultMentionsTheReplyStartedForThatProjectOnly) {
  drafts["/tmp/typed"] = mcp::StartedReply{42, 1};
  for (const auto& [project, mentioned] : {std::pair{"/tmp/typed", true}, std::pair{"/tmp/other", false}}) {
    out.clear();
    server.handle_line(
        std::string(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"interactive_feedback",)") +
        R"("arguments":{"summary":"s","timeout":1,"project_directory":")" + project + R"("}}})");
    ASSERT_TRUE(run_until([&] { return !out.empty(); })) << project;
    ASSERT_EQ(out.size(), 1u) << project;
    std::string text(last().at("result").at("content").at(0).at("text").as_string());
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_EQ(text.find("reply of 42 characters with 1 image attached") != std::string::npos, mentioned) << text;
  }
}

TEST_F(McpFixture, ProgressAndTheTimeOutNameWhereToAnswer) {
  server.set_page_address("http://127.0.0.1:8765/");
  server.handle_line(R"({"jsonrpc":"2.0","id":"t1","method":"tools/call","params":{"name":"interactive_feedback",
      "arguments":{"summary":"s","project_directory":"/tmp/x","timeout":1},"_meta":{"progressToken":"tok"}}})");
  ASSERT_TRUE(run_until([&] { return !out.empty(); }));
  EXPECT_NE(std::string(out[0].at("params").at("message").as_string()).find("on http://127.0.0.1:8765/"),
            std::string::npos);
  ASSERT_TRUE(run_until([&] { return last().contains("result"); }));
  auto result = last().at("result").as_object();
  EXPECT_EQ(result.at("isError"), true);
  std::string text(result.at("content").at(0).at("text").as_string());
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  EXPECT_NE(text.find("http://127.0.0.1:8765/"), std::string::npos) << text;
  EXPECT_NE(text.find("quillmere doctor"), std::string::npos) << text;
}

TEST_F(McpFixture, CancelledCallGetsNoAnswerAndASecondCallSupersedesTheFirst) {
  server.handle_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"interactive_feedback","arguments":{}}})");
  server.handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  EXPECT_EQ(registry.current()->status, sessions::status::waiting) << "another id cancels nothing";
  server.handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"x"}})");
  EXPECT_EQ(registry.current()->status, sessions::status::completed);
  EXPECT_TRUE(out.empty());

  server.handle_line(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"interactive_feedback","arguments":{}}})");
  server.handle_line(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"interactive_feedback","arguments":{}}})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].at("id"), 2);
  EXPECT_EQ(out[0].at("result").at("isError"), true);
}

TEST(FeedbackArguments, DefaultsAndChecks) {
  auto parsed = mcp::parse_feedback_arguments({}, 600s);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->timeout, 600s);
  EXPECT_TRUE(std::filesystem::path(parsed->project_directory).is_absolute());
  const std::vector<std::pair<json::object, std::string>> bad = {
      {{{"summary", 1}}, "summary"},    {{{"project_directory", json::array{}}}, "project_directory"},
      {{{"timeout", "60"}}, "timeout"}, {{{"timeout", 0}}, "timeout"},
      {{{"timeout", 1e9}}, "timeout"},
  };
  for (const auto& [arguments, word] : bad) {
    auto result = mcp::parse_feedback_arguments(arguments, 600s);
    ASSERT_FALSE(result.ok()) << json::serialize(arguments);
    EXPECT_NE(result.error().message.find(word), std::string::npos);
  }
  auto fraction = mcp::parse_feedback_arguments({{"timeout", 1.5}}, 600s);
  EXPECT_EQ(fraction.value().timeout, 2s);
}

}  // namespace

// A line longer than the limit is dropped (wherever the reads split it) and
// reported once; the lines around it arrive whole.
TEST(Stdio, DropsAnOverlongLineAndKeepsTheNext) {
  for (std::size_t long_line : {std::size_t{40}, std::size_t{200000}}) {
    boost::asio::io_context io;
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;
    bool ended = false;
    {
      quillmere::mcp::Stdio stdio(io, in[0], out[1], 32);
      stdio.start([&](std::string line) { lines.push_back(std::move(line)); }, [&] { ended = true; },
                  [&](std::size_t bytes) { overlong.push_back(bytes); });
      std::thread writer([&] {
        std::string text = "{\"a\":1}\n" + std::string(long_line, 'x') + "\n{\"b\":2}\n";
        for (std::size_t at = 0; at < text.size();) {
          ssize_t n = ::write(in[1], text.data() + at, std::min<std::size_t>(text.size() - at, 7000));
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
      });
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        io.run_for(std::chrono::milliseconds(20));
        io.restart();
      }
      writer.join();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"})) << long_line;
    EXPECT_EQ(overlong.size(), 1u) << long_line;
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
  }
}
