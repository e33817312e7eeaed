#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "limits.hpp"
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
  std::optional<mcp::Server> server;

  McpFixture() { start({}); }

  // (Re)starts the server; the options given replace the fixture's defaults.
  // Forms answered at once count as a person's answers unless a test sets this.
  std::chrono::milliseconds fastest_form_answer = 0ms;
  std::optional<std::chrono::milliseconds> background_after;  // as CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS gives it
  void start(std::optional<std::chrono::milliseconds> deadline, bool ask_by_form = false,
             std::string view_document = {}) {
    mcp::Options options{.version = "9.9.9",
                         .progress_interval = 50ms,
                         .default_timeout = 600s,
                         .started_reply =
                             [this](std::string_view project) {
                               auto found = drafts.find(std::string(project));
                               return found == drafts.end() ? std::nullopt
                                                            : std::optional<mcp::StartedReply>(found->second);
                             },
                         .client_deadline = deadline,
                         .client_background_after = background_after,
                         .ask_by_form = ask_by_form,
                         .fastest_form_answer = fastest_form_answer,
                         .view_document = std::move(view_document)};
    server.reset();
    server.emplace(
        io, registry, [this](mcp::Outgoing m) { out.push_back(json::parse(m.joined()).as_object()); }, options);
  }

  // A tools/call line of the tool; `extra` is added to its params.
  static std::string call_line(const std::string& id, const std::string& arguments, const std::string& extra = "") {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"tools/call","params":{"name":"interactive_feedback","arguments":)" + arguments +
           (extra.empty() ? "" : "," + extra) + "}}";
  }

  // The answer to request `id`, when it came.
  std::optional<json::object> answer(const json::value& id) const {
    for (const auto& message : out) {
      if (message.contains("id") && message.at("id") == id && !message.contains("method")) return message;
    }
    return std::nullopt;
  }

  json::object last() { return out.empty() ? json::object{} : out.back(); }

  // A client named `client` that shows forms asks call 2 on a machine with no display; the form's id.
  json::value ask_in_form(const std::string& client) {
    handle_initialize_with_forms(client);
    server->handle_line(call_line("2", R"({"summary":"s","project_directory":"/tmp/p"})"));
    return out.empty() ? json::value() : out.back().at("id");
  }
  void handle_initialize_with_forms(const std::string& client) {
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{"elicitation":{}},"clientInfo":{"name":")" +
                        client + R"(","version":"1"}}})");
  }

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
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked +
                        R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    auto result = last().at("result").as_object();
    EXPECT_EQ(result.at("protocolVersion"), answered.c_str()) << asked;
    EXPECT_TRUE(result.at("capabilities").as_object().contains("tools"));
    EXPECT_EQ(result.at("serverInfo").at("version"), "9.9.9");
  }
  server->handle_line(call_line("2", "{}"));
  EXPECT_EQ(registry.current()->asked_by, "t") << "a question names the assistant that asked";
}

TEST_F(McpFixture, AnswersErrorsWithStandardCodes) {
  server->handle_line("{not json");
  EXPECT_EQ(last().at("error").at("code"), -32700);
  EXPECT_TRUE(last().at("id").is_null());
  server->handle_line(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})");
  EXPECT_EQ(last().at("error").at("code"), -32601);
  EXPECT_EQ(last().at("id"), 7);
  server->handle_line(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"other"}})");
  EXPECT_EQ(last().at("error").at("code"), -32602);
  std::size_t before = out.size();
  server->handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server->handle_line("   ");
  EXPECT_EQ(out.size(), before) << "notifications and blank lines get no answer";
}

TEST_F(McpFixture, ToolCallAnswersWithTextAndImagesAfterProgress) {
  server->handle_line(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"interactive_feedback",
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
    server->handle_line(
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
  server->set_page_address("http://127.0.0.1:8765/");
  server->handle_line(R"({"jsonrpc":"2.0","id":"t1","method":"tools/call","params":{"name":"interactive_feedback",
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

TEST_F(McpFixture, ACancelledCallLeavesTheQuestionForTheNextCallAndALiveCallIsNeverTakenOver) {
  std::vector<std::string> opened, changes;
  registry.set_events(
      {.opened = [&](const sessions::Session& s) { opened.push_back(s.id); },
       .changed = [&](const sessions::Session& s) { changes.push_back(s.awaited ? "awaited" : "let go"); }});
  server->handle_line(call_line("1", R"({"project_directory":"/tmp/p"})"));
  std::string first = registry.current()->id;
  server->handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  EXPECT_TRUE(registry.current()->awaited) << "another id cancels nothing";
  server->handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"x"}})");
  EXPECT_EQ(registry.current()->status, sessions::status::waiting) << "the person keeps the question";
  EXPECT_FALSE(registry.current()->awaited);
  EXPECT_EQ(changes, std::vector<std::string>{"let go"}) << "the pages hear the assistant stopped waiting";
  EXPECT_TRUE(out.empty()) << "a cancelled request gets no answer";

  server->handle_line(call_line("2", R"({"project_directory":"/tmp/p","summary":"asked again"})"));
  EXPECT_EQ(registry.current()->id, first) << "the next call for the project picks the question up";
  EXPECT_EQ(opened.size(), 1u) << "no new session, so no new window";
  EXPECT_EQ(changes.back(), "awaited");

  // A third call while the second still waits does not take its question over: it asks its own.
  server->handle_line(call_line("3", R"({"project_directory":"/tmp/p"})"));
  ASSERT_EQ(registry.waiting_questions().size(), 2u);
  std::string third = registry.waiting_questions().back()->id;
  EXPECT_NE(third, first);
  EXPECT_EQ(registry.current()->id, first) << "the question shown stays in place";
  EXPECT_FALSE(answer(2).has_value()) << "no call ends another's";

  ASSERT_EQ(registry.submit(sessions::Reply{"for three", {}, {}, {}}, third),
            sessions::Registry::SubmitResult::accepted);
  EXPECT_EQ(answer(3)->at("result").at("structuredContent").at("reply"), "for three");
  EXPECT_FALSE(answer(2).has_value());
  ASSERT_EQ(registry.submit(sessions::Reply{"for two", {}, {}, {}}), sessions::Registry::SubmitResult::accepted);
  EXPECT_EQ(answer(2)->at("result").at("structuredContent").at("session_id"), first.c_str());
}

TEST_F(McpFixture, BeforeTheClientsDeadlineACallAnswersStillWaitingAndTheNextCallGetsTheReply) {
  start(2s);  // the early answer goes out a second before
  drafts["/tmp/p"] = mcp::StartedReply{12, 1};
  std::vector<std::string> opened;
  registry.set_events({.opened = [&](const sessions::Session& s) { opened.push_back(s.id); }});
  server->handle_line(call_line("1", R"({"project_directory":"/tmp/p","timeout":60})"));
  std::string session = registry.current()->id;
  ASSERT_TRUE(run_until([&] { return answer(1).has_value(); }));
  auto early = answer(1)->at("result").as_object();
  EXPECT_EQ(early.at("isError"), false);
  auto structured = early.at("structuredContent").as_object();
  EXPECT_EQ(structured.at("status"), "still_waiting");
  EXPECT_EQ(structured.at("session_id"), session.c_str());
  EXPECT_EQ(structured.at("typed"), (json::object{{"characters", 12}, {"images", 1}}));
  std::string text(early.at("content").at(0).at("text").as_string());
  EXPECT_NE(text.find("12 characters with 1 image"), std::string::npos) << text;
  EXPECT_NE(text.find("call interactive_feedback again now with project_directory \"/tmp/p\" and session_id \"" +
                      session + "\""),
            std::string::npos)
      << text;
  EXPECT_EQ(registry.current()->status, sessions::status::waiting);

  // The person answers while no call waits: the reply is kept for the next call.
  sessions::Reply reply;
  reply.text = "done";
  reply.images.push_back(json::object{{"name", "a"}, {"type", "image/png"}, {"data", "QUJD"}});
  ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
  EXPECT_FALSE(answer(2).has_value());
  server->handle_line(call_line("2", R"({"project_directory":"/tmp/other"})"));
  server->handle_line(call_line("3", R"({"project_directory":"/tmp/p"})"));
  ASSERT_TRUE(run_until([&] { return answer(3).has_value(); }));
  auto result = answer(3)->at("result").as_object();
  EXPECT_EQ(result.at("structuredContent").at("status"), "replied");
  EXPECT_EQ(result.at("structuredContent").at("session_id"), session.c_str());
  EXPECT_EQ(result.at("structuredContent").at("images"),
            (json::object{{"count", 1}, {"types", json::array{"image/png"}}}));
  EXPECT_FALSE(result.at("structuredContent").as_object().contains("typed"));
  EXPECT_EQ(result.at("content").at(1).at("data"), "QUJD");
  EXPECT_EQ(opened.size(), 2u) << "only the call for another project opened a question";
}

TEST_F(McpFixture, ATaskAnswersAtOnceAndItsResultWaitsForTheReply) {
  server->set_page_address("http://127.0.0.1:8765/");
  server->handle_line(call_line("1", R"({"project_directory":"/tmp/t"})", R"("task":{"ttl":60000})"));
  auto created = answer(1)->at("result").at("task").as_object();
  std::string id(created.at("taskId").as_string());
  EXPECT_EQ(created.at("status"), "working");
  EXPECT_EQ(created.at("ttl"), 60000);
  EXPECT_NE(std::string(created.at("statusMessage").as_string()).find("http://127.0.0.1:8765/"), std::string::npos);
  EXPECT_EQ(created.at("createdAt").as_string().size(), std::string("2026-12-17T13:04:12.345Z").size());

  auto request = [&](int request_id, const std::string& method) {
    server->handle_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(request_id) + R"(,"method":")" + method +
                        R"(","params":{"taskId":")" + id + R"("}})");
  };
  request(2, "tasks/get");
  EXPECT_EQ(answer(2)->at("result").at("status"), "working");
  request(3, "tasks/result");
  EXPECT_FALSE(answer(3).has_value()) << "the result waits for the task to end";

  ASSERT_EQ(registry.submit(sessions::Reply{"yes", {}, {}, {}}), sessions::Registry::SubmitResult::accepted);
  auto result = answer(3)->at("result").as_object();
  EXPECT_EQ(result.at("content").at(0).at("text"), "yes");
  EXPECT_EQ(result.at("_meta").at("io.modelcontextprotocol/related-task").at("taskId"), id.c_str());
  auto notified = std::find_if(out.begin(), out.end(), [](const json::object& m) {
    return m.contains("method") && m.at("method") == "notifications/tasks/status";
  });
  ASSERT_NE(notified, out.end());
  EXPECT_EQ(notified->at("params").at("status"), "completed");

  // Polling after the answer still gives the reply, as often as asked.
  request(4, "tasks/result");
  EXPECT_EQ(answer(4)->at("result").at("content").at(0).at("text"), "yes");
  server->handle_line(R"({"jsonrpc":"2.0","id":5,"method":"tasks/list"})");
  EXPECT_EQ(answer(5)->at("result").at("tasks").at(0).at("taskId"), id.c_str());
}

TEST_F(McpFixture, CancellingATaskEndsTheQuestionAndBadTaskRequestsGetClearErrors) {
  server->handle_line(call_line("1", R"({"project_directory":"/tmp/t"})", R"("task":{})"));
  std::string id(answer(1)->at("result").at("task").at("taskId").as_string());
  EXPECT_EQ(answer(1)->at("result").at("task").at("ttl"), (600s + 1h) / 1ms)
      << "no ttl asked: the question's plus an hour";
  server->handle_line(R"({"jsonrpc":"2.0","id":2,"method":"tasks/cancel","params":{"taskId":")" + id + R"("}})");
  EXPECT_EQ(answer(2)->at("result").at("status"), "cancelled");
  EXPECT_EQ(registry.current()->status, sessions::status::completed);
  EXPECT_EQ(registry.current()->end_reason, "cancelled by the client");

  struct Case {
    std::string line;
    std::string says;
  };
  const std::vector<Case> cases = {
      {R"("method":"tasks/cancel","params":{"taskId":")" + id + R"("})", "already cancelled"},
      {R"("method":"tasks/get","params":{"taskId":"nope"})", "Unknown task `nope`"},
      {R"("method":"tasks/result","params":{})", "needs a `taskId`"},
      {R"("method":"tasks/list","params":{"cursor":"nope"})", "Unknown `cursor`"},
      {R"("method":"tools/call","params":{"name":"interactive_feedback","task":{"ttl":0}})", "at least 1 millisecond"},
      {R"("method":"tools/call","params":{"name":"interactive_feedback","task":{"ttl":-5}})", "at least 1 millisecond"},
      {R"("method":"tools/call","params":{"name":"interactive_feedback","task":{"ttl":"long"}})", "number"},
  };
  int next_id = 10;
  for (const auto& c : cases) {
    server->handle_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id) + "," + c.line + "}");
    auto got = answer(next_id++);
    ASSERT_TRUE(got.has_value()) << c.line;
    ASSERT_TRUE(got->contains("error")) << c.line;
    EXPECT_EQ(got->at("error").at("code"), mcp::error_code::invalid_params);
    EXPECT_NE(std::string(got->at("error").at("message").as_string()).find(c.says), std::string::npos)
        << got->at("error").at("message");
  }
  server->handle_line(call_line("30", "{}", R"("task":{"ttl":1e15})"));
  EXPECT_EQ(answer(30)->at("result").at("task").at("ttl"), limits::kMaxTaskTtl.count()) << "an absurd ttl is shortened";
}

TEST_F(McpFixture, ATaskWhoseTimeToLiveRunsOutEndsItsQuestionLikeATimeOut) {
  server->handle_line(call_line("1", R"({"project_directory":"/tmp/t"})", R"("task":{"ttl":100})"));
  std::string id(answer(1)->at("result").at("task").at("taskId").as_string());
  server->handle_line(R"({"jsonrpc":"2.0","id":2,"method":"tasks/result","params":{"taskId":")" + id + R"("}})");
  ASSERT_TRUE(run_until([&] { return answer(2).has_value(); }));
  EXPECT_EQ(registry.current()->status, sessions::status::timeout);
  EXPECT_EQ(answer(2)->at("result").at("structuredContent").at("status"), "timed_out");
  server->handle_line(R"({"jsonrpc":"2.0","id":3,"method":"tasks/get","params":{"taskId":")" + id + R"("}})");
  ASSERT_TRUE(run_until([&] { return answer(3).has_value(); }));
  EXPECT_TRUE(answer(3)->contains("error")) << "an expired task is forgotten";
}

TEST(TaskStore, AFullStoreForgetsAFinishedTaskAndRefusesANewOneRatherThanForgetAWorkingOne) {
  boost::asio::io_context io;
  mcp::TaskStore store(io, nullptr);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < limits::kTasksKept; ++i) {
    auto task = store.create("", 1h, "waiting");
    ASSERT_TRUE(task) << "task " << i << ": " << task.error().message;
    ids.push_back((*task)->id);
  }
  auto every_working_task_is_kept = [&] {
    for (const auto& id : ids) {
      if (!store.find(id)) return ::testing::AssertionFailure() << "working task " << id << " was forgotten";
    }
    return ::testing::AssertionSuccess();
  };

  auto refused = store.create("", 1h, "waiting");
  ASSERT_FALSE(refused) << "one more than the store keeps, all of them working";
  EXPECT_NE(refused.error().message.find("all " + std::to_string(limits::kTasksKept) + " tasks kept"),
            std::string::npos)
      << refused.error().message;
  EXPECT_EQ(store.size(), limits::kTasksKept);
  EXPECT_TRUE(every_working_task_is_kept());

  // A finished task in the middle (not the oldest) makes room; the working ones stay.
  std::string finished = ids[limits::kTasksKept / 2];
  store.find(finished)->status = mcp::task_status::completed;
  std::erase(ids, finished);
  auto made = store.create("", 1h, "waiting");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(store.find(finished), nullptr) << "the finished task made room";
  EXPECT_TRUE(every_working_task_is_kept());
  EXPECT_EQ(store.working(), limits::kTasksKept);
}

TEST_F(McpFixture, TheToolAndTheServerDescribeThemselves) {
  server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  auto init = answer(1)->at("result").as_object();
  EXPECT_TRUE(init.at("capabilities").at("tasks").at("requests").at("tools").as_object().contains("call"));
  EXPECT_NE(std::string(init.at("instructions").as_string()).find("the same project_directory and the session_id"),
            std::string::npos);
  server->handle_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  auto tool = answer(2)->at("result").at("tools").at(0).as_object();
  EXPECT_EQ(tool.at("annotations").at("readOnlyHint"), true);
  EXPECT_EQ(tool.at("annotations").at("destructiveHint"), false);
  EXPECT_EQ(tool.at("annotations").at("openWorldHint"), false);
  EXPECT_EQ(tool.at("execution").at("taskSupport"), "optional");
  auto required = tool.at("outputSchema").at("required").as_array();
  EXPECT_NE(std::find(required.begin(), required.end(), json::value("status")), required.end());

  // Invalid arguments still come with the structured record.
  server->handle_line(call_line("3", R"({"timeout":"soon"})"));
  EXPECT_EQ(answer(3)->at("result").at("structuredContent").at("status"), "invalid_arguments");
}

TEST_F(McpFixture, RequestsNamingTheNewestRevisionAreServedInItsShapes) {
  auto modern = [&](int id, const std::string& method, const std::string& params = "",
                    const std::string& version = "2026-07-28", const std::string& capabilities = "{}") {
    server->handle_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
                        R"(","params":{)" + params + (params.empty() ? "" : ",") +
                        R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
                        R"(","io.modelcontextprotocol/clientCapabilities":)" + capabilities + "}}}");
    return *answer(id);
  };
  auto discovered = modern(1, "server/discover").at("result").as_object();
  EXPECT_EQ(discovered.at("resultType"), "complete");
  EXPECT_EQ(discovered.at("supportedVersions"), json::array{"2026-07-28"});
  EXPECT_TRUE(discovered.at("capabilities").at("extensions").as_object().contains("io.modelcontextprotocol/tasks"));
  EXPECT_EQ(discovered.at("_meta").at("io.modelcontextprotocol/serverInfo").at("version"), "9.9.9");
  EXPECT_EQ(discovered.at("cacheScope"), "public");

  auto listed = modern(2, "tools/list").at("result").as_object();
  EXPECT_EQ(listed.at("resultType"), "complete");
  EXPECT_TRUE(listed.contains("ttlMs"));

  auto refused = modern(3, "tools/list", "", "2031-01-01").at("error").as_object();
  EXPECT_EQ(refused.at("code"), mcp::error_code::unsupported_protocol);
  EXPECT_EQ(refused.at("data").at("requested"), "2031-01-01");
  for (const char* gone : {"tasks/list", "tasks/result", "initialize", "ping"}) {
    EXPECT_EQ(modern(4, gone).at("error").at("code"), mcp::error_code::method_not_found) << gone;
    out.clear();
  }

  // With the tasks extension on the request, the call becomes a task whose result comes inline with it.
  auto task = modern(5, "tools/call", R"("name":"interactive_feedback","arguments":{"project_directory":"/m"})",
                     "2026-07-28", R"({"extensions":{"io.modelcontextprotocol/tasks":{}}})")
                  .at("result")
                  .as_object();
  EXPECT_EQ(task.at("resultType"), "task");
  EXPECT_TRUE(task.contains("ttlMs"));
  EXPECT_TRUE(task.contains("pollIntervalMs"));
  std::string id(task.at("taskId").as_string());
  ASSERT_EQ(registry.submit(sessions::Reply{"inline", {}, {}, {}}), sessions::Registry::SubmitResult::accepted);
  EXPECT_FALSE(std::any_of(out.begin(), out.end(), [](const json::object& m) { return m.contains("method"); }))
      << "no status notification outside a subscription";
  auto got = modern(6, "tasks/get", R"("taskId":")" + id + R"(")").at("result").as_object();
  EXPECT_EQ(got.at("status"), "completed");
  EXPECT_EQ(got.at("result").at("content").at(0).at("text"), "inline");
  EXPECT_EQ(modern(7, "tasks/cancel", R"("taskId":")" + id + R"(")").at("result"),
            (json::object{{"resultType", "complete"},
                          {"_meta", json::object{{"io.modelcontextprotocol/serverInfo",
                                                  discovered.at("_meta").at("io.modelcontextprotocol/serverInfo")}}}}));
}

// Where no window can come up, a client that shows forms and no views gets the question as a form.
TEST_F(McpFixture, OnlyAClientThatShowsFormsAndNoViewsIsAskedWithAForm) {
  const std::string view = R"("extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}})";
  struct Case {
    std::string capabilities;
    bool headless;
    std::string view_document;  // empty: the view is off
    bool form;
  };
  const std::vector<Case> cases = {
      {R"({"elicitation":{}})", true, "", true},
      {R"({"elicitation":{"form":{},"url":{}}})", true, "", true},
      {R"({"elicitation":{"url":{}}})", true, "", false},
      {R"({})", true, "", false},
      {R"({"elicitation":{"form":{}},)" + view + "}", true, "<html></html>", false},
      {R"({"elicitation":{"form":{}},)" + view + "}", true, "", true},
      {R"({"elicitation":{"form":{}}})", false, "", false},
  };
  for (const auto& c : cases) {
    out.clear();
    start(std::nullopt, c.headless, c.view_document);
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":)" +
                        c.capabilities + R"(,"clientInfo":{"name":"t","version":"1"}}})");
    server->handle_line(call_line("2", R"({"summary":"**Done**","project_directory":"/tmp/p"})"));
    auto asked = std::find_if(out.begin(), out.end(), [](const auto& m) {
      return m.contains("method") && m.at("method") == "elicitation/create";
    });
    EXPECT_EQ(asked != out.end(), c.form) << c.capabilities << (c.headless ? " headless" : " with a display");
    if (asked != out.end()) {
      const auto& params = asked->at("params").as_object();
      EXPECT_EQ(params.at("mode"), "form");
      std::string message(params.at("message").as_string());
      EXPECT_NE(message.find("**Done**"), std::string::npos);
      EXPECT_NE(message.find("Images cannot be sent"), std::string::npos);
      EXPECT_EQ(params.at("requestedSchema").at("required"), (json::array{"reply"}));
    }
    registry.shutdown();
  }
}

TEST_F(McpFixture, TheFormsAnswerEndsTheCallAndAFailedFormLeavesTheQuestionOpen) {
  struct Case {
    std::string answer;  // what follows the form's id in the client's answer
    std::string status;  // the call's status; empty: the call still waits
    std::string text;    // found in the result's first text
  };
  const std::vector<Case> cases = {
      {R"("result":{"action":"accept","content":{"reply":"ship it ✓"}})", "replied", "ship it ✓"},
      {R"("result":{"action":"decline"})", "declined", "declined"},
      {R"("result":{"action":"cancel"})", "declined", "closed the form"},
      {R"("error":{"code":-32601,"message":"no forms today"})", "", ""},
      {R"("result":{"action":"accept","content":{}})", "", ""},
  };
  for (const auto& c : cases) {
    out.clear();
    start(std::nullopt, true);
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{"elicitation":{"form":{}}},"clientInfo":{"name":"t","version":"1"}}})");
    server->handle_line(call_line("2", R"({"summary":"s","project_directory":"/tmp/p"})"));
    auto form = std::find_if(out.begin(), out.end(), [](const auto& m) { return m.contains("method"); });
    ASSERT_NE(form, out.end());
    std::string id(form->at("id").as_string());
    server->handle_line(R"({"jsonrpc":"2.0","id":")" + id + R"(",)" + c.answer + "}");
    if (!c.status.empty()) run_until([&] { return answer(2).has_value(); });
    io.restart();
    io.run_for(50ms);  // anything the answer set off has run
    auto result = answer(2);
    if (c.status.empty()) {
      EXPECT_FALSE(result) << c.answer;
      ASSERT_NE(registry.current(), nullptr);
      EXPECT_EQ(registry.current()->status, "waiting") << "the question stays open on the page: " << c.answer;
    } else {
      ASSERT_TRUE(result) << c.answer;
      EXPECT_EQ(result->at("result").at("structuredContent").at("status"), c.status.c_str());
      std::string text(result->at("result").at("content").at(0).at("text").as_string());
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    registry.shutdown();
  }
}

// A headless client declines every form the moment it comes: no person said no,
// so the question stays open on the page, the call waits on for it, and that
// client is asked no more forms. A real decline, at a person's pace, still ends it.
TEST_F(McpFixture, AFormClosedFasterThanAPersonReadsLeavesTheQuestionOpen) {
  fastest_form_answer = quillmere::limits::kFastestFormAnswer;
  start(std::nullopt, true);
  json::value form_id = ask_in_form("headless");
  ASSERT_FALSE(form_id.is_null());
  server->handle_line(R"({"jsonrpc":"2.0","id":)" + json::serialize(form_id) + R"(,"result":{"action":"decline"}})");
  io.restart();
  io.run_for(50ms);
  EXPECT_FALSE(answer(2).has_value()) << "the call still waits";
  ASSERT_NE(registry.current(), nullptr);
  EXPECT_EQ(registry.current()->status, sessions::status::waiting);

  sessions::Reply reply;
  reply.text = "answered on the page";
  ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
  ASSERT_TRUE(run_until([&] { return answer(2).has_value(); }));
  EXPECT_EQ(std::string(answer(2)->at("result").at("content").at(0).at("text").as_string()), "answered on the page");

  std::size_t before = out.size();
  server->handle_line(call_line("3", R"({"summary":"next","project_directory":"/tmp/p"})"));
  io.restart();
  io.run_for(50ms);
  EXPECT_TRUE(std::none_of(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), [](const auto& m) {
    return m.contains("method") && m.at("method") == "elicitation/create";
  })) << "no more forms go to a client that answers them unattended";
  registry.shutdown();
}

TEST_F(McpFixture, AQuestionAnsweredOnThePageWithdrawsItsForm) {
  start(std::nullopt, true);
  json::value form_id = ask_in_form("t");
  ASSERT_FALSE(form_id.is_null());
  sessions::Reply reply;
  reply.text = "from the page";
  ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
  ASSERT_TRUE(run_until([&] { return answer(2).has_value(); }));
  auto withdrawn = std::find_if(out.begin(), out.end(), [&](const auto& m) {
    return m.contains("method") && m.at("method") == "notifications/cancelled" &&
           m.at("params").at("requestId") == form_id;
  });
  EXPECT_NE(withdrawn, out.end()) << "the client is told to close the form";
  // A late answer to the withdrawn form changes nothing.
  server->handle_line(R"({"jsonrpc":"2.0","id":)" + json::serialize(form_id) +
                      R"(,"result":{"action":"accept","content":{"reply":"late"}}})");
  EXPECT_EQ(std::string(answer(2)->at("result").at("content").at(0).at("text").as_string()), "from the page");
}

// Each client gets a result it hands to its model whole: the ones that show the
// model only `structuredContent` get `content` alone (text and images) and a
// tool without an output schema; Claude Code is never answered with a task.
TEST_F(McpFixture, EachClientGetsTheResultShapeItsModelReadsWhole) {
  struct Case {
    std::string client;
    bool record;  // results and the tool carry the structured record
    bool tasks;   // a task-augmented call runs as a task
  };
  const std::vector<Case> cases = {
      {"claude-code", false, false},
      {"codex-mcp-client", false, true},
      {"gemini-cli-mcp-client", true, true},
      {"some-new-client", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    out.clear();
    start(std::nullopt);
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{"tasks":{}},"clientInfo":{"name":")" +
                        c.client + R"(","version":"1"}}})");
    server->handle_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    auto tool = answer(2)->at("result").at("tools").at(0).as_object();
    EXPECT_EQ(tool.contains("outputSchema"), c.record);
    EXPECT_EQ(tool.at("execution").at("taskSupport"), c.tasks ? "optional" : "forbidden");

    server->handle_line(call_line("3", R"({"summary":"s","project_directory":"/tmp/p"})", R"("task":{"ttl":60000})"));
    io.restart();
    io.run_for(20ms);
    bool became_task = answer(3).has_value() && answer(3)->at("result").as_object().contains("task");
    EXPECT_EQ(became_task, c.tasks);
    if (!c.tasks) {
      EXPECT_FALSE(answer(3).has_value()) << "the call waits inline for the person";
      sessions::Reply reply;
      reply.text = "<b>ok</b> & done";
      reply.images.push_back(json::object{{"name", "a.png"}, {"type", "image/png"}, {"data", "iVBORw0KGgo="}});
      ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
      ASSERT_TRUE(run_until([&] { return answer(3).has_value(); }));
      auto result = answer(3)->at("result").as_object();
      EXPECT_EQ(result.contains("structuredContent"), c.record);
      EXPECT_EQ(result.at("content").at(0).at("text"), "<b>ok</b> & done") << "the text as typed";
      EXPECT_EQ(result.at("content").at(1).at("data"), "iVBORw0KGgo=") << "the image as an image";
    }
    // Invalid arguments too: the model reads the reason in the text.
    server->handle_line(call_line("4", R"({"timeout":"soon"})"));
    EXPECT_EQ(answer(4)->at("result").as_object().contains("structuredContent"), c.record);
    registry.shutdown();
  }
}

// Claude Code moves a plain call that runs past its background threshold out of
// the conversation: the call answers "still waiting" before it, naming the question.
TEST_F(McpFixture, AClientThatBackgroundsLongCallsIsAnsweredStillWaitingBeforeItsThreshold) {
  background_after = 2s;  // set low, as CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS does
  for (std::string client : {"claude-code", "gemini-cli-mcp-client"}) {
    SCOPED_TRACE(client);
    out.clear();
    start(std::nullopt);
    server->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{},"clientInfo":{"name":")" +
                        client + R"(","version":"1"}}})");
    server->handle_line(call_line("2", R"({"summary":"s","project_directory":"/tmp/p"})"));
    std::string session = registry.current()->id;
    if (client != "claude-code") {
      io.restart();
      io.run_for(3s);  // past the threshold
      EXPECT_FALSE(answer(2).has_value()) << "a client that waits is left waiting";
      registry.shutdown();
      continue;
    }
    ASSERT_TRUE(run_until([&] { return answer(2).has_value(); }));
    std::string text(answer(2)->at("result").at("content").at(0).at("text").as_string());
    EXPECT_NE(text.find("has not answered yet"), std::string::npos) << text;
    EXPECT_NE(text.find("session_id \"" + session + "\""), std::string::npos) << text;
    // The re-call names the question and gets the person's answer.
    server->handle_line(
        call_line("3", R"({"summary":"s","project_directory":"/tmp/p","session_id":")" + session + R"("})"));
    ASSERT_EQ(registry.submit(sessions::Reply{"later", {}, {}, {}}), sessions::Registry::SubmitResult::accepted);
    ASSERT_TRUE(run_until([&] { return answer(3).has_value(); }));
    EXPECT_EQ(answer(3)->at("result").at("content").at(0).at("text"), "later");
    registry.shutdown();
  }
}

// A client's retry can reach us before its cancel of the first call: the retry
// takes the open question over, the late cancel ends nothing, and exactly one
// question gets exactly one reply.
TEST_F(McpFixture, ARetryThatRacesItsCancelHoldsTheSameQuestion) {
  std::vector<std::string> opened;
  registry.set_events({.opened = [&](const sessions::Session& s) { opened.push_back(s.id); },
                       .queued = [&](const sessions::Session& s) { opened.push_back(s.id); }});
  server->handle_line(call_line("1", R"({"summary":"ship it?","project_directory":"/tmp/p"})"));
  server->handle_line(call_line("2", R"({"summary":"ship it?","project_directory":"/tmp/p"})"));
  server->handle_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_EQ(opened.size(), 1U) << "no second question";
  ASSERT_NE(registry.current(), nullptr);
  EXPECT_EQ(registry.current()->status, sessions::status::waiting) << "the late cancel ended nothing";
  ASSERT_EQ(registry.submit(sessions::Reply{"yes", {}, {}, {}}), sessions::Registry::SubmitResult::accepted);
  ASSERT_TRUE(run_until([&] { return answer(2).has_value(); }));
  EXPECT_EQ(answer(2)->at("result").at("content").at(0).at("text"), "yes");
  std::string earlier(answer(1)->at("result").at("content").at(0).at("text").as_string());
  EXPECT_NE(earlier.find("newer call"), std::string::npos) << "call 1 is told where the answer went: " << earlier;
}

TEST(ClientDeadline, NumbersOfAtLeastTwoSecondsAreTakenAndTheMarginFollows) {
  EXPECT_EQ(mcp::parse_client_deadline("60", "X").value(), 60s);
  EXPECT_EQ(mcp::parse_client_deadline("2.5", "X").value(), 2500ms);
  for (const char* bad : {"", "abc", "1", "1.99", "-5", "60s", "nan", "inf"}) {
    auto parsed = mcp::parse_client_deadline(bad, "QUILLMERE_CLIENT_DEADLINE");
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_NE(parsed.error().message.find("QUILLMERE_CLIENT_DEADLINE"), std::string::npos);
  }
  EXPECT_EQ(mcp::early_answer_after(2s), 1s);
  EXPECT_EQ(mcp::early_answer_after(30s), 27s);
  EXPECT_EQ(mcp::early_answer_after(300s), 295s);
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
