// The joined assistant's relay: each answer reaches the assistant under its own
// id, and a new server is brought up to date without the assistant noticing.
#include "join/relay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcp/tasks.hpp"
#include "store/file_lock.hpp"

namespace json = boost::json;
using quillmere::join::Relay;
using quillmere::mcp::Outgoing;

namespace {

struct Wires {
  std::vector<json::object> to_client;
  std::vector<json::object> to_server;
  Relay relay{[this](Outgoing message) { to_client.push_back(json::parse(message.joined()).as_object()); }};

  void connect() {
    relay.set_server([this](std::string line) { to_server.push_back(json::parse(line).as_object()); });
  }
  // The server answers the last request it got with `result`.
  void answer_last(json::value result) { answer(to_server.back().at("id"), std::move(result)); }
  void answer(json::value id, json::value result) {
    relay.from_server(
        Outgoing{json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}), nullptr, {}});
  }
};

std::string request(json::value id, std::string_view method, json::object params = {}) {
  return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

}  // namespace

TEST(Relay, AnswersGoBackUnderTheClientsOwnIds) {
  Wires wires;
  wires.connect();
  for (json::value id : {json::value(0), json::value("abc"), json::value(7)}) {
    wires.relay.from_client(request(id, "ping"));
    EXPECT_NE(wires.to_server.back().at("id"), id) << "the server sees ids of the relay's own";
    wires.answer_last(json::object{});
    EXPECT_EQ(wires.to_client.back().at("id"), id);
  }
  EXPECT_EQ(wires.relay.open_requests(), 0u);
}

TEST(Relay, AnAnswerInPiecesKeepsItsBodyWhenItsIdIsPutBack) {
  Wires wires;
  wires.connect();
  wires.relay.from_client(request("call-1", "tools/call"));
  std::string start = R"({"jsonrpc":"2.0","id":)" + json::serialize(wires.to_server.back().at("id")) + R"(,"result":)";
  auto body = std::make_shared<std::string>(R"({"content":[{"type":"text","text":"a reply"}]}})");
  Outgoing message;
  message.owner = body;
  message.parts = {start, *body};
  wires.relay.from_server(std::move(message));
  ASSERT_EQ(wires.to_client.size(), 1u);
  EXPECT_EQ(wires.to_client[0].at("id"), "call-1");
  EXPECT_EQ(wires.to_client[0].at("result").at("content").at(0).at("text"), "a reply");
}

TEST(Relay, ANewServerHearsTheInitializeAgainAndGetsTheOpenRequests) {
  Wires wires;
  wires.connect();
  wires.relay.from_client(request(1, "initialize", {{"clientInfo", {{"name", "agent"}}}}));
  wires.answer_last(json::object{{"protocolVersion", "2025-11-25"}});
  wires.relay.from_client(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  wires.relay.from_client(request(2, "tools/call", {{"name", "interactive_feedback"}}));
  wires.relay.from_client(request(3, "tools/call", {{"name", "interactive_feedback"}}));
  wires.relay.from_client(json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}}));
  EXPECT_EQ(wires.to_server.back().at("params").at("requestId"), wires.to_server[3].at("id"))
      << "the cancellation names the request as the server knows it";
  std::size_t answered_before = wires.to_client.size();

  // The first server went away: a call made meanwhile waits for the next one.
  wires.to_server.clear();
  int looked = 0;
  wires.relay.server_gone([&] { ++looked; });
  wires.relay.from_client(request(5, "tools/call", {{"name", "interactive_feedback"}}));
  EXPECT_EQ(looked, 1);
  EXPECT_TRUE(wires.to_server.empty());

  wires.connect();
  ASSERT_EQ(wires.to_server.size(), 4u);
  EXPECT_EQ(wires.to_server[0].at("method"), "initialize");
  EXPECT_EQ(wires.to_server[0].at("params").at("clientInfo").at("name"), "agent");
  EXPECT_EQ(wires.to_server[1].at("method"), "notifications/initialized");
  EXPECT_EQ(wires.to_server[2].at("method"), "tools/call") << "the calls still waiting, not the cancelled one";
  EXPECT_EQ(wires.to_server[3].at("method"), "tools/call");

  // The new server's answer to the repeated initialize is not the assistant's business.
  wires.relay.from_server(
      Outgoing{json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", wires.to_server[0].at("id")}, {"result", {}}}),
               nullptr,
               {}});
  EXPECT_EQ(wires.to_client.size(), answered_before);
  wires.answer_last(json::object{{"content", json::array{}}});
  EXPECT_EQ(wires.to_client.back().at("id"), 5);
}

TEST(Relay, ANewServerThatAnswersWhileHandedTheOpenRequestsAnswersEachOnce) {
  Wires wires;
  wires.connect();
  wires.relay.from_client(request(1, "initialize"));
  wires.answer_last(json::object{});
  for (int id : {2, 3, 4}) wires.relay.from_client(request(id, "ping"));
  wires.relay.server_gone([] {});
  std::size_t answered_before = wires.to_client.size();
  // As the server in this process does: a ping is answered while it is handed over.
  wires.relay.set_server([&](std::string line) {
    auto sent = json::parse(line).as_object();
    if (sent.contains("id")) wires.answer(sent.at("id"), json::object{});
  });
  std::vector<json::value> answered;
  for (auto i = answered_before; i < wires.to_client.size(); ++i) answered.push_back(wires.to_client[i].at("id"));
  EXPECT_EQ(answered, (std::vector<json::value>{2, 3, 4}));
  EXPECT_EQ(wires.relay.open_requests(), 0u);
}

TEST(Relay, WorkingTasksAreMadeAgainUnderTheirIdsAndEndedOnesAreNamedLost) {
  Wires wires;
  wires.connect();
  wires.relay.from_client(request(1, "initialize"));
  wires.answer_last(json::object{});
  json::object modern_meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
  // 2025-11-25 wraps the task in `task`; the tasks extension answers with it flat.
  wires.relay.from_client(request(2, "tools/call", {{"name", "interactive_feedback"}, {"task", {{"ttl", 60000}}}}));
  wires.answer_last(json::object{{"task", {{"taskId", "task-a"}, {"status", "working"}, {"ttl", 60000}}}});
  wires.relay.from_client(request(3, "tools/call", {{"name", "interactive_feedback"}, {"_meta", modern_meta}}));
  wires.answer_last(
      json::object{{"resultType", "task"}, {"taskId", "task-b"}, {"status", "working"}, {"ttlMs", 60000}});
  wires.relay.from_client(request(4, "tools/call", {{"name", "interactive_feedback"}, {"task", json::object{}}}));
  wires.answer_last(json::object{{"task", {{"taskId", "task-c"}, {"status", "working"}}}});
  wires.relay.from_client(request(5, "tools/call", {{"name", "interactive_feedback"}, {"task", json::object{}}}));
  wires.answer_last(json::object{{"task", {{"taskId", "task-d"}, {"status", "working"}}}});
  // Task c ends with a status notification, task d with its fetched result.
  wires.relay.from_server(Outgoing{
      R"({"jsonrpc":"2.0","method":"notifications/tasks/status","params":{"taskId":"task-c","status":"completed"}})",
      nullptr,
      {}});
  wires.relay.from_client(request(6, "tasks/result", {{"taskId", "task-d"}}));
  wires.answer_last(json::object{{"content", json::array{}}});
  EXPECT_EQ(wires.relay.open_requests(), 0u);
  EXPECT_TRUE(wires.relay.waits_on_server()) << "tasks a and b still wait for their answer";
  wires.relay.from_client(request(7, "tasks/get", {{"taskId", "task-a"}}));

  wires.to_server.clear();
  wires.relay.server_gone([] {});
  std::size_t answered_before = wires.to_client.size();
  wires.connect();
  ASSERT_EQ(wires.to_server.size(), 4u);
  EXPECT_EQ(wires.to_server[0].at("method"), "initialize");
  std::set<std::string> kept;
  for (int i : {1, 2}) {
    EXPECT_EQ(wires.to_server[i].at("method"), "tools/call");
    const auto& meta = wires.to_server[i].at("params").at("_meta").as_object();
    kept.insert(std::string(meta.at(quillmere::mcp::kKeptTaskIdMeta).as_string()));
    if (meta.at(quillmere::mcp::kKeptTaskIdMeta) == "task-b") {
      EXPECT_EQ(meta.at("io.modelcontextprotocol/protocolVersion"), "2026-07-28") << "made again as it was made";
    }
  }
  EXPECT_EQ(kept, (std::set<std::string>{"task-a", "task-b"})) << "the ended tasks are not asked again";
  EXPECT_EQ(wires.to_server[3].at("method"), "tasks/get") << "after its task is there again";
  // The new server's answers to the calls made again are the relay's own.
  for (int i : {1, 2}) wires.answer(wires.to_server[i].at("id"), json::object{{"task", json::object{}}});
  EXPECT_EQ(wires.to_client.size(), answered_before);

  for (std::string_view ended : {"task-c", "task-d"}) {
    std::size_t sent_before = wires.to_server.size();
    wires.relay.from_client(request(8, "tasks/get", {{"taskId", ended}}));
    EXPECT_EQ(wires.to_server.size(), sent_before) << ended << " is answered here";
    EXPECT_EQ(wires.to_client.back().at("id"), 8);
    EXPECT_NE(
        json::serialize(wires.to_client.back().at("error")).find("had ended on the feedback server that went away"),
        std::string::npos)
        << json::serialize(wires.to_client.back());
  }
}

TEST(Relay, NotificationsPassAndUnreadableLinesAreAnsweredHere) {
  Wires wires;
  wires.connect();
  wires.relay.from_server(Outgoing{R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})", nullptr, {}});
  EXPECT_EQ(wires.to_client.back().at("method"), "notifications/progress");
  wires.relay.from_client(R"({"jsonrpc":"2.0","id":4,"method":)");
  EXPECT_TRUE(wires.to_server.empty()) << "the server would answer with the client's id as if it were ours";
  EXPECT_EQ(wires.to_client.back().at("error").at("code"), -32700);
}

TEST(FileLock, TryTakeSaysSoWhileAnotherHolderHasIt) {
  auto file = std::filesystem::temp_directory_path() / ("relay-test-" + std::to_string(::getpid())) / "server";
  auto first = quillmere::store::FileLock::try_take(file);
  ASSERT_TRUE(first && *first);
  auto second = quillmere::store::FileLock::try_take(file);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "held by the first";
  first->reset();
  auto third = quillmere::store::FileLock::try_take(file);
  EXPECT_TRUE(third && *third) << "free again once the first let go";
  std::filesystem::remove_all(file.parent_path());
}
