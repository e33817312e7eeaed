// The feedback view for clients that show MCP Apps views: what each client is
// offered, the view resource, and the tools the view calls.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_server.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

constexpr const char* kViewCapabilities =
    R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}})";
constexpr const char* kDocument = "<!doctype html><title>view</title>";
// A 1×1 PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";

struct ViewFixture : ::testing::Test {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  std::vector<json::object> out;
  std::vector<json::object> drafts;  // what the view asked to keep
  std::optional<mcp::Server> server;
  int next_id = 100;
  std::string history_level = "full";

  explicit ViewFixture(std::string document = kDocument) { start(std::move(document)); }

  void start(std::string document) {
    mcp::Options options;
    options.version = "9.9.9";
    options.progress_interval = 10s;
    options.view_document = std::move(document);
    options.save_draft = [this](json::object draft) -> Result<> {
      drafts.push_back(std::move(draft));
      return {};
    };
    options.drop_draft = [this](std::string_view project) {
      drafts.push_back(json::object{{"project_directory", project}, {"text", ""}});
    };
    options.history_level = [this] { return history_level; };
    options.draft_text = [this](std::string_view project) -> std::optional<std::string> {
      for (auto kept = drafts.rbegin(); kept != drafts.rend(); ++kept) {
        if (kept->at("project_directory").as_string() == project) return std::string(kept->at("text").as_string());
      }
      return std::nullopt;
    };
    server.reset();
    server.emplace(
        io, registry, [this](mcp::Outgoing m) { out.push_back(json::parse(m.joined()).as_object()); }, options);
  }

  json::object request(const std::string& method, const std::string& params = "{}") {
    int id = next_id++;
    server->handle_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
                        R"(","params":)" + params + "}");
    for (const auto& message : out) {
      if (message.contains("id") && message.at("id") == id) return message;
    }
    return {};
  }

  json::object initialize(const std::string& capabilities) {
    return request("initialize", R"({"protocolVersion":"2025-11-25","capabilities":)" + capabilities +
                                     R"(,"clientInfo":{"name":"t"}})");
  }

  json::object call(const std::string& tool, const std::string& arguments) {
    return request("tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
  }

  // The interactive_feedback call's answer, once it came.
  std::optional<json::object> answer_of(int id) {
    io.restart();
    io.poll();
    for (const auto& message : out) {
      if (message.contains("id") && message.at("id") == id && message.contains("result")) return message;
    }
    return std::nullopt;
  }

  // Asks a question as the assistant does; returns the request's id.
  int ask(const std::string& project, const std::string& summary) {
    int id = next_id++;
    server->handle_line(
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
        R"(,"method":"tools/call","params":{"name":"interactive_feedback","arguments":{"project_directory":")" +
        project + R"(","summary":")" + summary + R"("}}})");
    return id;
  }

  static std::vector<std::string> tool_names(const json::object& listed) {
    std::vector<std::string> names;
    for (const auto& tool : listed.at("result").at("tools").as_array()) {
      names.emplace_back(tool.at("name").as_string());
    }
    return names;
  }
};

struct ViewOffFixture : ViewFixture {
  ViewOffFixture() : ViewFixture("") {}
};

TEST_F(ViewFixture, OnlyAClientDeclaringHtmlViewsIsOfferedTheViewAndItsTools) {
  struct Case {
    const char* capabilities;
    bool offered;
  };
  const std::vector<Case> cases = {
      {kViewCapabilities, true},
      {"{}", false},
      {R"({"extensions":{}})", false},
      {R"({"extensions":{"io.modelcontextprotocol/ui":{}}})", false},
      {R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html"]}}})", false},
      {R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":"text/html;profile=mcp-app"}}})", false},
      {R"({"extensions":{"io.modelcontextprotocol/ui":true}})", false},
  };
  for (const auto& c : cases) {
    start(kDocument);
    out.clear();
    auto capabilities = initialize(c.capabilities).at("result").at("capabilities").as_object();
    EXPECT_EQ(capabilities.contains("resources"), c.offered) << c.capabilities;
    auto listed = request("tools/list");
    auto tools = listed.at("result").at("tools").as_array();
    const auto& feedback = tools.at(0).as_object();
    EXPECT_EQ(feedback.at("name"), "interactive_feedback");
    if (c.offered) {
      EXPECT_EQ(feedback.at("_meta").at("ui").at("resourceUri"), "ui://quillmere/feedback");
      EXPECT_EQ(tool_names(listed), (std::vector<std::string>{"interactive_feedback", "feedback_question",
                                                              "feedback_draft", "feedback_submit"}));
      for (std::size_t i = 1; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].at("_meta").at("ui").at("visibility"), json::array{"app"}) << tools[i].at("name");
      }
      auto resources = request("resources/list").at("result").at("resources").as_array();
      ASSERT_EQ(resources.size(), 1U);
      EXPECT_EQ(resources[0].at("mimeType"), "text/html;profile=mcp-app");
    } else {
      EXPECT_FALSE(feedback.contains("_meta")) << c.capabilities;
      EXPECT_EQ(tools.size(), 1U) << c.capabilities;
      EXPECT_EQ(request("resources/list").at("error").at("code"), mcp::error_code::method_not_found);
      EXPECT_EQ(call("feedback_question", "{}").at("error").at("code"), mcp::error_code::invalid_params)
          << "the view's tools are unknown to this client";
    }
  }
}

TEST_F(ViewOffFixture, WithTheViewOffADeclaringClientSeesNoChange) {
  auto capabilities = initialize(kViewCapabilities).at("result").at("capabilities").as_object();
  EXPECT_FALSE(capabilities.contains("resources"));
  EXPECT_FALSE(capabilities.contains("extensions"));
  auto listed = request("tools/list");
  EXPECT_EQ(tool_names(listed), std::vector<std::string>{"interactive_feedback"});
  EXPECT_FALSE(listed.at("result").at("tools").at(0).as_object().contains("_meta"));
  EXPECT_EQ(request("resources/read", R"({"uri":"ui://quillmere/feedback"})").at("error").at("code"),
            mcp::error_code::method_not_found);
}

TEST_F(ViewFixture, ANewestRevisionRequestDeclaresTheViewOnItsOwn) {
  auto modern = [&](const std::string& method, const std::string& capabilities, const std::string& params = "") {
    return request(method, "{" + params + (params.empty() ? "" : ",") +
                               R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                               R"("io.modelcontextprotocol/clientCapabilities":)" +
                               capabilities + "}}");
  };
  auto with = modern("tools/list", kViewCapabilities);
  EXPECT_EQ(with.at("result").at("tools").at(0).at("_meta").at("ui").at("resourceUri"), "ui://quillmere/feedback");
  EXPECT_EQ(with.at("result").at("cacheScope"), "private");
  EXPECT_EQ(tool_names(modern("tools/list", "{}")), std::vector<std::string>{"interactive_feedback"});
  EXPECT_TRUE(
      modern("server/discover", kViewCapabilities).at("result").at("capabilities").as_object().contains("resources"));
  EXPECT_FALSE(modern("server/discover", "{}").at("result").at("capabilities").as_object().contains("resources"));
  auto read = modern("resources/read", kViewCapabilities, R"("uri":"ui://quillmere/feedback")").at("result");
  EXPECT_EQ(read.at("contents").at(0).at("text"), kDocument);
  EXPECT_EQ(read.at("resultType"), "complete");
  EXPECT_TRUE(read.as_object().contains("ttlMs"));
}

TEST_F(ViewFixture, TheViewResourceIsTheDocumentAndOtherAddressesAreRefused) {
  initialize(kViewCapabilities);
  auto content = request("resources/read", R"({"uri":"ui://quillmere/feedback"})").at("result").at("contents").at(0);
  EXPECT_EQ(content.at("text"), kDocument);
  EXPECT_EQ(content.at("mimeType"), "text/html;profile=mcp-app");
  EXPECT_EQ(content.at("uri"), "ui://quillmere/feedback");
  for (const char* params : {R"({"uri":"ui://quillmere/other"})", R"({})", R"({"uri":5})"}) {
    auto refused = request("resources/read", params);
    EXPECT_EQ(refused.at("error").at("code"), mcp::error_code::invalid_params) << params;
  }
}

TEST_F(ViewFixture, TheViewReadsTheQuestionAndItsReplyReachesTheWaitingCallUnchanged) {
  initialize(kViewCapabilities);
  int other = ask("/other", "not this one");
  int asked = ask("/shop", "# Done\\nShall I ship?");
  auto question = call("feedback_question", R"({"project_directory":"/shop"})").at("result").as_object();
  ASSERT_EQ(question.at("isError"), false);
  auto record = question.at("structuredContent").as_object();
  EXPECT_EQ(record.at("summary"), "# Done\nShall I ship?");
  EXPECT_EQ(record.at("project_directory"), "/shop");
  std::string id(record.at("session_id").as_string());
  EXPECT_EQ(
      call("feedback_question", R"({"session_id":")" + id + R"("})").at("result").at("structuredContent").at("summary"),
      "# Done\nShall I ship?");

  const std::string reply = "Ship it — 出貨 ✅\\n\\t\\\"quoted\\\"";
  auto sent = call("feedback_submit", R"({"session_id":")" + id + R"(","text":")" + reply + R"(","images":[{"data":")" +
                                          kPng + R"(","name":"dot.png"}],"run":"rm -rf /"})");
  ASSERT_EQ(sent.at("result").at("isError"), false) << json::serialize(sent);
  auto answered = answer_of(asked);
  ASSERT_TRUE(answered);
  auto content = answered->at("result").at("content").as_array();
  EXPECT_EQ(content.at(0).at("text"), "Ship it — 出貨 ✅\n\t\"quoted\"");
  EXPECT_EQ(content.at(1).at("type"), "image");
  EXPECT_EQ(content.at(1).at("mimeType"), "image/png");
  EXPECT_EQ(content.at(1).at("data"), kPng);
  EXPECT_FALSE(answer_of(other)) << "only the named question is answered";
}

TEST_F(ViewFixture, CallsForAQuestionThatIsNotWaitingAreClearToolErrors) {
  initialize(kViewCapabilities);
  ask("/shop", "s");
  std::string id(call("feedback_question", "{}").at("result").at("structuredContent").at("session_id").as_string());
  ASSERT_EQ(call("feedback_submit", R"({"session_id":")" + id + R"(","text":"first"})").at("result").at("isError"),
            false);
  drafts.clear();  // the reply dropped the project's draft; nothing below may keep one
  struct Case {
    const char* tool;
    std::string arguments;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"feedback_submit", R"({"session_id":")" + id + R"(","text":"again"})", "not waiting"},
      {"feedback_submit", R"({"session_id":"nope","text":"x"})", "not waiting"},
      {"feedback_submit", R"({"text":"x"})", "session_id"},
      {"feedback_submit", R"({"session_id":")" + id + R"(","images":[{"data":"***"}]})", "base64"},
      {"feedback_question", R"({"session_id":")" + id + R"("})", "not waiting"},
      {"feedback_question", R"({"project_directory":"/elsewhere"})", "/elsewhere"},
      {"feedback_draft", R"({"session_id":")" + id + R"(","text":"x"})", "not saved"},
  };
  for (const auto& c : cases) {
    auto result = call(c.tool, c.arguments).at("result").as_object();
    EXPECT_EQ(result.at("isError"), true) << c.tool << " " << c.arguments;
    std::string text(result.at("content").at(0).at("text").as_string());
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  EXPECT_TRUE(drafts.empty());
}

TEST_F(ViewFixture, TheDraftIsKeptForTheQuestionsProjectAndComesBackWithTheQuestion) {
  initialize(kViewCapabilities);
  ask("/shop", "s");
  auto before = call("feedback_question", R"({"project_directory":"/shop"})").at("result").at("structuredContent");
  EXPECT_FALSE(before.as_object().contains("draft"));
  auto saved = call("feedback_draft", R"({"project_directory":"/shop","text":"half a thought","extra":1})");
  ASSERT_EQ(saved.at("result").at("isError"), false);
  ASSERT_EQ(drafts.size(), 1U);
  EXPECT_EQ(drafts[0], (json::object{{"project_directory", "/shop"}, {"text", "half a thought"}}));
  EXPECT_EQ(
      call("feedback_question", R"({"project_directory":"/shop"})").at("result").at("structuredContent").at("draft"),
      "half a thought");
  EXPECT_EQ(call("feedback_draft", R"({"project_directory":"/shop"})").at("result").at("isError"), true);
  std::string id(call("feedback_question", "{}").at("result").at("structuredContent").at("session_id").as_string());
  auto sent = call("feedback_submit", R"({"session_id":")" + id + R"(","text":"whole"})");
  ASSERT_EQ(sent.at("result").at("isError"), false);
  EXPECT_EQ(drafts.back(), (json::object{{"project_directory", "/shop"}, {"text", ""}}))
      << "a sent reply drops the draft";
}

TEST_F(ViewFixture, AReplyNoCallWaitsForIsRecordedForTheViewToHandOverAndNotKeptForTheNextCall) {
  initialize(kViewCapabilities);
  history_level = "basic";
  ask("/shop", "Shall I ship?");
  std::string id = registry.current()->id;
  ASSERT_TRUE(registry.let_go(id));  // the call answered before its client's deadline
  auto sent = call("feedback_submit", R"({"session_id":")" + id + R"(","text":"ship it"})").at("result").as_object();
  ASSERT_EQ(sent.at("isError"), false) << json::serialize(sent);
  EXPECT_EQ(sent.at("structuredContent").at("status"), "recorded") << "the view must hand it over itself";
  const auto* answered = registry.find(id);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, sessions::status::feedback_submitted);
  ASSERT_EQ(answered->user_messages.size(), 1U);
  EXPECT_EQ(answered->user_messages.at(0).at("content_length"), 7);
  EXPECT_FALSE(answered->user_messages.at(0).as_object().contains("content"));

  int next = ask("/shop", "next question");
  EXPECT_FALSE(answer_of(next)) << "the next call asks anew instead of getting the reply a second time";
  EXPECT_NE(registry.current()->id, id);
}

}  // namespace
