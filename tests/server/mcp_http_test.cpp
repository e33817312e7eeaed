// The MCP port's own door check, the token it checks against, and its
// call streams: resumed after a dropped connection in the 2025-11-25 era, and
// a reply kept for the retry of a 2026-07-28 client, which cannot resume.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mcp_http/door.hpp"
#include "mcp_http/endpoint.hpp"
#include "mcp_http/replay_buffer.hpp"
#include "mcp_http/token.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace quillmere;
using quillmere::http::GuardInput;
using quillmere::mcp_http::check_mcp_request;
using quillmere::mcp_http::load_or_make_token;
using quillmere::mcp_http::same_secret;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kBearer = "Bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct DoorCase {
  const char* name;
  GuardInput input;
  unsigned status;  // 0: let in
};

TEST(McpDoor, LetsInLoopbackRequestsWithTheTokenAndNothingElse) {
  const std::vector<DoorCase> cases = {
      {"request with the token", {"POST", "127.0.0.1:8766", "", "application/json", false, kBearer}, 0},
      {"forwarded port names another port", {"POST", "localhost:40123", "", "application/json", false, kBearer}, 0},
      {"IPv6 loopback", {"DELETE", "[::1]:8766", "", "", false, kBearer}, 0},
      {"scheme in any case",
       {"POST", "127.0.0.1:8766", "", "application/json", false,
        "bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
       0},
      {"loopback origin on another port",
       {"POST", "127.0.0.1:8766", "http://localhost:3000", "application/json", false, kBearer},
       0},
      {"https loopback origin", {"POST", "127.0.0.1:8766", "https://127.0.0.1", "application/json", false, kBearer}, 0},
      {"JSON with charset", {"POST", "127.0.0.1:8766", "", "application/json; charset=utf-8", false, kBearer}, 0},
      {"no token", {"POST", "127.0.0.1:8766", "", "application/json", false, ""}, 401},
      {"wrong token",
       {"POST", "127.0.0.1:8766", "", "application/json", false,
        "Bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF"},
       401},
      {"token cut short", {"POST", "127.0.0.1:8766", "", "application/json", false, kBearer.substr(0, 40)}, 401},
      {"token with more after it",
       {"POST", "127.0.0.1:8766", "", "application/json", false,
        "Bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"},
       401},
      {"another scheme",
       {"POST", "127.0.0.1:8766", "", "application/json", false,
        "Basic 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
       401},
      {"bare token", {"POST", "127.0.0.1:8766", "", "application/json", false, kToken}, 401},
      {"GET without token is refused too", {"GET", "127.0.0.1:8766", "", "", false, ""}, 401},
      {"rebinding host", {"POST", "evil.example:8766", "", "application/json", false, kBearer}, 403},
      {"look-alike host", {"POST", "127.0.0.1.evil.example", "", "application/json", false, kBearer}, 403},
      {"host missing", {"POST", "", "", "application/json", false, kBearer}, 403},
      {"web page origin", {"POST", "127.0.0.1:8766", "http://evil.example", "application/json", false, kBearer}, 403},
      {"null origin", {"POST", "127.0.0.1:8766", "null", "application/json", false, kBearer}, 403},
      {"origin is checked before the token", {"POST", "127.0.0.1:8766", "http://evil.example", "", false, ""}, 403},
      {"WebSocket upgrade", {"GET", "127.0.0.1:8766", "", "", true, kBearer}, 404},
      {"form post", {"POST", "127.0.0.1:8766", "", "application/x-www-form-urlencoded", false, kBearer}, 415},
      {"JSON look-alike type", {"POST", "127.0.0.1:8766", "", "application/jsonp", false, kBearer}, 415},
  };
  for (const auto& c : cases) {
    auto verdict = check_mcp_request(c.input, kToken);
    unsigned status = verdict ? 0 : verdict.error().status;
    EXPECT_EQ(status, c.status) << c.name << (verdict ? "" : ": " + verdict.error().reason);
    if (!verdict) {
      EXPECT_EQ(verdict.error().reason.find(std::string(kToken)), std::string::npos) << c.name << ": leaks the token";
    }
  }
}

TEST(McpDoor, NoTokenLetsNobodyIn) {
  EXPECT_FALSE(check_mcp_request({"POST", "127.0.0.1:8766", "", "application/json", false, "Bearer "}, ""));
}

TEST(McpToken, SecretsCompareEqualOnlyWhenEveryByteIsEqual) {
  struct Case {
    std::string_view given, expected;
    bool same;
  };
  const std::string longer = std::string(kToken) + "0";  // outlives the views below
  const Case cases[] = {
      {kToken, kToken, true},
      {"", "", true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeX", kToken, false},
      {"X123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", kToken, false},
      {kToken.substr(0, 63), kToken, false},
      {longer, kToken, false},
      {"", kToken, false},
      {kToken, "", false},
      // A prefix padded with what the comparison reads past its end.
      {std::string_view("ab\0", 3), "ab", false},
      {"ab", std::string_view("ab\0", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_secret(c.given, c.expected), c.same) << "`" << c.given << "` against `" << c.expected << "`";
  }
}

class McpTokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmere-token-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(McpTokenFile, IsMadeOnceReadableOnlyByItsOwnerAndReusedAfterwards) {
  auto file = dir_ / "data" / "mcp-token";
  auto made = load_or_make_token(file);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->size(), 64u) << "32 random bytes, hex-encoded";
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos) << *made;

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto again = load_or_make_token(file);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *made) << "a later start keeps the token remote assistants were given";

  auto other = load_or_make_token(dir_ / "elsewhere" / "mcp-token");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_NE(*other, *made) << "each token is drawn anew";
}

TEST_F(McpTokenFile, AFileWithoutATokenIsAnErrorAndIsLeftAsItIs) {
  auto file = dir_ / "mcp-token";
  std::ofstream(file) << "short\n";
  auto loaded = load_or_make_token(file);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message.find(file.string()), std::string::npos) << loaded.error().message;
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "short");
}

TEST(ReplayBuffer, NamesEachEventAndKeepsTheNewestWithTheAnswer) {
  struct IdCase {
    std::string_view text;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> id;
  };
  const IdCase ids[] = {
      {"3-7", std::pair<std::uint64_t, std::uint64_t>{3, 7}},
      {"0-0", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {"3", std::nullopt},
      {"-1", std::nullopt},
      {"1-", std::nullopt},
      {"a-1", std::nullopt},
      {"1-2-3", std::nullopt},
      {"1-+2", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999-1", std::nullopt},
  };
  for (const auto& c : ids) {
    auto parsed = mcp_http::parse_event_id(c.text);
    ASSERT_EQ(parsed.has_value(), c.id.has_value()) << "`" << c.text << "`";
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->stream, parsed->sequence), *c.id) << c.text;
    }
  }

  mcp_http::ReplayBuffer replay(5, 3);
  auto priming = replay.priming();
  EXPECT_EQ(priming.id, "5-0");
  EXPECT_EQ(priming.data, "");
  EXPECT_EQ(priming.retry, limits::kEventStreamRetry);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(replay.record("p" + std::to_string(i), false).id, "5-" + std::to_string(i));
  EXPECT_TRUE(replay.has_more_after(4)) << "the answer is still to come";
  EXPECT_EQ(replay.record("answer", true).id, "5-5");
  std::vector<std::string> kept;
  for (const auto& event : replay.after(0)) kept.push_back(event.id + " " + event.data);
  EXPECT_EQ(kept, (std::vector<std::string>{"5-3 p3", "5-4 p4", "5-5 answer"})) << "the oldest progress goes first";
  EXPECT_EQ(replay.after(4).size(), 1u);
  EXPECT_TRUE(replay.has_more_after(4));
  EXPECT_FALSE(replay.has_more_after(5)) << "the client has the answer";
}

// A connection as the endpoint sees it: what it was sent, and the client leaving.
struct FakeConnection : http::LateAnswer {
  std::function<void()> gone;
  bool started = false;
  bool ended = false;
  std::vector<http::StreamEvent> events;
  void on_client_gone(std::function<void()> callback) override { gone = std::move(callback); }
  void start_events(http::Response) override { started = true; }
  void send_event(http::StreamEvent event) override { events.push_back(std::move(event)); }
  void end_events() override {
    ended = true;
    gone = nullptr;
  }
  void leave() {
    if (auto callback = std::exchange(gone, nullptr)) callback();
  }
  // The JSON-RPC messages among the events (not the priming one).
  std::vector<json::object> messages() const {
    std::vector<json::object> found;
    for (const auto& event : events) {
      if (!event.data.empty()) found.push_back(json::parse(event.data).as_object());
    }
    return found;
  }
};

struct McpStreams : ::testing::Test {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  mcp_http::Endpoint endpoint{io, registry, mcp::Options{}};
  std::string session;

  struct Answer {
    http::Response response;
    std::shared_ptr<FakeConnection> connection;
  };

  std::shared_ptr<Answer> send(std::string_view method, std::string body, boost::beast::http::fields headers) {
    auto answer = std::make_shared<Answer>();
    answer->connection = std::make_shared<FakeConnection>();
    if (!session.empty()) headers.set(mcp_http::kSessionHeader, session);
    http::RouteRequest request{method, "/mcp"};
    request.body = std::move(body);
    request.headers = &headers;
    request.late = answer->connection;
    endpoint.handle(request, [answer](http::Response response) { answer->response = std::move(response); });
    return answer;
  }

  void initialize(std::string_view version) {
    auto opened = send("POST",
                       R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
                           std::string(version) + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                       {});
    auto at = opened->response.fields.find(std::string(mcp_http::kSessionHeader) + ": ");
    ASSERT_NE(at, std::string::npos) << opened->response.fields;
    session = opened->response.fields.substr(at + mcp_http::kSessionHeader.size() + 2, 64);
  }

  std::shared_ptr<Answer> call(std::string_view project, std::string_view meta = R"({"progressToken":"p"})") {
    boost::beast::http::fields headers;
    headers.set(boost::beast::http::field::accept, "application/json, text/event-stream");
    return send("POST",
                R"({"jsonrpc":"2.0","id":"call-7","method":"tools/call","params":{"name":"interactive_feedback",)"
                R"("arguments":{"project_directory":")" +
                    std::string(project) + R"(","summary":"s"},"_meta":)" + std::string(meta) + "}}",
                headers);
  }

  std::shared_ptr<Answer> resume(std::string_view last_event_id) {
    boost::beast::http::fields headers;
    headers.set(boost::beast::http::field::accept, "text/event-stream");
    headers.set("Last-Event-ID", last_event_id);
    return send("GET", "", headers);
  }

  void reply(std::string text) {
    sessions::Reply reply;
    reply.text = std::move(text);
    ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);
  }

  bool run_until(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
    return done();
  }
};

TEST_F(McpStreams, ADroppedStreamResumesWithTheReplySentWhileItWasDown) {
  initialize("2025-11-25");
  auto first = call("/tmp/resume-p");
  ASSERT_TRUE(first->connection->started);
  ASSERT_EQ(first->connection->events.size(), 1u);
  EXPECT_EQ(first->connection->events[0].id, "1-0") << "the priming event comes first";
  EXPECT_EQ(first->connection->events[0].data, "");
  EXPECT_EQ(first->connection->events[0].retry, limits::kEventStreamRetry);

  // The connection drops: the question stays open, and the person's reply is kept.
  first->connection->leave();
  ASSERT_NE(registry.current(), nullptr);
  EXPECT_FALSE(registry.current()->awaited);
  reply("answered while the stream was down");

  auto resumed = resume("1-0");
  ASSERT_TRUE(run_until([&] { return resumed->connection->ended; })) << "the resumed stream never ended";
  auto messages = resumed->connection->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("id"), "call-7") << "the answer names the client's own id";
  EXPECT_EQ(messages[0].at("result").at("content").at(0).at("text"), "answered while the stream was down");
  EXPECT_EQ(resumed->connection->events.back().id, "1-1");

  // The answer may not have arrived either (a connection dying as it was written): it is sent again.
  auto again = resume("1-0");
  EXPECT_TRUE(again->connection->ended);
  ASSERT_EQ(again->connection->messages().size(), 1u);
  EXPECT_EQ(again->connection->messages()[0].at("id"), "call-7");

  struct Refusal {
    std::string_view last_event_id;
    bool with_session;
    unsigned status;
  };
  const Refusal refusals[] = {
      {"1-1", true, 405},    // the client has the whole stream
      {"2-0", true, 404},    // no such stream
      {"bogus", true, 404},  // not an id of ours
      {"1-0", false, 400},   // no session named
  };
  for (const auto& refusal : refusals) {
    std::string kept = session;
    if (!refusal.with_session) session.clear();
    auto refused = resume(refusal.last_event_id);
    session = kept;
    EXPECT_EQ(refused->response.status, refusal.status) << refusal.last_event_id << ": " << refused->response.body;
    EXPECT_FALSE(refused->connection->started) << refusal.last_event_id;
  }
}

TEST_F(McpStreams, AResumeWhileTheCallStillWaitsMovesItsEventsToTheNewConnection) {
  initialize("2025-11-25");
  auto first = call("/tmp/takeover-p");
  ASSERT_NE(registry.current(), nullptr);
  // The client gave up on a connection that looks alive here (a tunnel hung, not cut).
  auto resumed = resume("1-0");
  EXPECT_TRUE(first->connection->ended) << "the given-up connection is closed";
  EXPECT_TRUE(registry.current()->awaited) << "the call went on waiting";
  reply("to the new connection");
  ASSERT_TRUE(run_until([&] { return resumed->connection->ended; }));
  ASSERT_EQ(resumed->connection->messages().size(), 1u);
  EXPECT_EQ(resumed->connection->messages()[0].at("result").at("content").at(0).at("text"), "to the new connection");
  EXPECT_EQ(first->connection->messages().size(), 0u);
}

TEST_F(McpStreams, ClientsThatCannotResumeGetNoIdsAndTheirRetryGetsTheKeptReply) {
  // An older session: no priming event (its clients would read the empty event as a message).
  initialize("2025-06-18");
  auto older = call("/tmp/older-p");
  ASSERT_TRUE(older->connection->started);
  EXPECT_TRUE(older->connection->events.empty());
  older->connection->leave();
  EXPECT_EQ(resume("1-0")->response.status, 404);
  reply("kept for the older client");

  // A 2026-07-28 client has no resumption: its retry is a new call, which takes the kept reply.
  session.clear();
  constexpr std::string_view kModern =
      R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  auto modern = call("/tmp/modern-p", kModern);
  ASSERT_TRUE(modern->connection->started);
  EXPECT_TRUE(modern->connection->events.empty()) << "no priming event for a client that cannot resume";
  modern->connection->leave();
  reply("answered while no stream was open");
  auto retry = call("/tmp/modern-p", kModern);
  ASSERT_TRUE(run_until([&] { return retry->connection->ended; }));
  auto messages = retry->connection->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("result").at("content").at(0).at("text"), "answered while no stream was open");
  EXPECT_EQ(messages[0].at("result").at("structuredContent").at("status"), "replied");
  EXPECT_TRUE(retry->connection->events.back().id.empty());
}

// The session limit, driven one session past it: a new session takes the place
// of the least recently used idle one, never of one whose client is still at
// work with it; when every session is busy the new one is refused, and nothing
// any session held is lost.
TEST_F(McpStreams, ANewSessionEndsTheLeastRecentlyUsedIdleOneAndIsRefusedWhenEveryOneIsBusy) {
  auto post = [&](std::string_view on, std::string body) {
    std::string kept = std::exchange(session, std::string(on));
    auto answer = send("POST", std::move(body), {});
    session = kept;
    return answer;
  };
  auto open = [&] {
    initialize("2025-11-25");
    return session;
  };
  auto alive = [&](std::string_view id) {
    return post(id, R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})")->response.status != 404;
  };
  auto task = [&](std::string_view on) {
    auto made =
        post(on, R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"interactive_feedback",)"
                 R"("arguments":{"project_directory":"/tmp/limit-task","summary":"s"},"task":{"ttl":600000}}})");
    return std::string(json::parse(made->response.body).at("result").at("task").at("taskId").as_string());
  };
  auto task_status = [&](std::string_view on, std::string_view id) {
    auto got =
        post(on, R"({"jsonrpc":"2.0","id":"g","method":"tasks/get","params":{"taskId":")" + std::string(id) + R"("}})");
    return std::string(json::parse(got->response.body).at("result").at("status").as_string());
  };

  // The busy sessions are the oldest: least recently used, yet never ended for room.
  std::string working_task = open();
  std::string working_task_id = task(working_task);
  std::string waiting_call = open();
  auto held = call("/tmp/limit-call");
  std::string dropped_stream = open();
  call("/tmp/limit-stream")->connection->leave();
  const std::vector<std::string> busy = {working_task, waiting_call, dropped_stream};

  // Idle: a session whose task finished, then sessions that asked nothing.
  std::string finished_task = open();
  post(finished_task,
       R"({"jsonrpc":"2.0","id":"c","method":"tasks/cancel","params":{"taskId":")" + task(finished_task) + R"("}})");
  std::vector<std::string> idle;
  while (busy.size() + 1 + idle.size() < limits::kMcpHttpSessions) idle.push_back(open());
  ASSERT_TRUE(alive(idle[0])) << "the oldest idle session, used again, is now the most recently used";

  struct Eviction {
    const char* name;
    std::string gone;
  };
  const Eviction evictions[] = {
      {"the session whose task finished, the least recently used idle one", finished_task},
      {"the idle session used least recently, not the one used again", idle[1]},
  };
  for (const auto& eviction : evictions) {
    std::string added = open();
    EXPECT_EQ(added.size(), 64u) << eviction.name;
    EXPECT_FALSE(alive(eviction.gone)) << eviction.name << " made room";
    for (const auto& id : busy) EXPECT_TRUE(alive(id)) << "a busy session was ended for " << eviction.name;
    idle.push_back(added);
  }
  EXPECT_TRUE(alive(idle[0])) << "the session used again is kept";

  // Every session busy: the next one is refused, and none is ended for it.
  std::erase(idle, idle[1]);
  for (const auto& id : idle) task(id);
  session.clear();
  auto refused = send("POST",
                      R"({"jsonrpc":"2.0","id":"over","method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                      {});
  EXPECT_EQ(refused->response.status, 503u);
  EXPECT_NE(refused->response.fields.find("Retry-After: 30\r\n"), std::string::npos) << refused->response.fields;
  EXPECT_EQ(refused->response.fields.find(std::string(mcp_http::kSessionHeader)), std::string::npos);
  auto error = json::parse(refused->response.body).as_object();
  EXPECT_EQ(error.at("id"), "over");
  std::string message(error.at("error").at("message").as_string());
  EXPECT_NE(message.find("at most " + std::to_string(limits::kMcpHttpSessions) + " sessions"), std::string::npos)
      << message;
  EXPECT_NE(message.find("every one is busy"), std::string::npos) << message;

  for (const auto& id : idle) EXPECT_TRUE(alive(id)) << "a session was ended for a refused one";
  EXPECT_EQ(task_status(working_task, working_task_id), "working");
  EXPECT_FALSE(held->connection->ended) << "the waiting call still waits";
  std::string kept = std::exchange(session, dropped_stream);
  EXPECT_TRUE(resume("1-0")->connection->started) << "the dropped stream can still be resumed";
  session = kept;
}

}  // namespace
