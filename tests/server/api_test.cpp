#include "api/api.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "api/routes.hpp"
#include "limits.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

std::filesystem::path make_temp_dir() {
  char pattern[] = "/tmp/quillmere-api-XXXXXX";
  return ::mkdtemp(pattern);
}

struct ApiFixture : ::testing::Test {
  ~ApiFixture() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir = make_temp_dir();
  boost::asio::io_context io;
  sessions::Registry registry{io};
  store::DocumentWriter writer;
  store::DocumentStore::Post post = [](std::function<void()> job) { job(); };
  store::DocumentStore settings{dir / "settings.json", 1024, json::object{}, writer, post};
  store::DocumentStore history{dir / "history.json", 1 << 20, json::object{{"sessions", json::array{}}}, writer, post};
  store::DocumentStore level{dir / "level.json", 1024, json::object{{"logLevel", 2}}, writer, post};
  store::DraftStore drafts{dir / "drafts", writer, post};
  api::Api api{registry, settings, history, level};
  api::WebContent web{assets::AssetTable({}), {}};
  api::Pages pages{web, registry, "test"};
  http::Router router{api::route_table(api, pages, drafts), limits::kSmallBody};

  // Through the server's route table, as a request from the page goes.
  http::Response call(std::string_view method, std::string_view path, std::string body = {}) {
    std::optional<http::Response> response;
    router.dispatch({.method = method, .path = path, .query = "lang=en", .body = std::move(body)},
                    [&](http::Response r) { response = std::move(r); });
    writer.flush();
    EXPECT_TRUE(response.has_value()) << path;
    return response.value_or(http::json_answer(0, json::object{}));
  }
  json::object body_of(const http::Response& r) { return json::parse(r.body).as_object(); }
};

TEST_F(ApiFixture, EndpointsAnswerTheFieldsThePageReads) {
  EXPECT_EQ(body_of(call("GET", "/api/load-settings")), json::object{});
  auto saved = call("POST", "/api/save-settings", R"({"language":"en"})");
  EXPECT_EQ(saved.status, 200u);
  EXPECT_EQ(body_of(saved).at("status"), "success");
  EXPECT_EQ(body_of(call("GET", "/api/load-settings")).at("language"), "en");

  EXPECT_EQ(body_of(call("GET", "/api/log-level")).at("logLevel"), 2);
  auto level_saved = body_of(call("POST", "/api/log-level", R"({"logLevel":0})"));
  EXPECT_EQ(level_saved.at("logLevel"), 0);
  EXPECT_EQ(level_saved.at("params").at("level"), "ERROR");

  EXPECT_EQ(call("GET", "/api/current-session").status, 404u);
  registry.open("s", "/p", 0ms, nullptr);
  EXPECT_EQ(body_of(call("GET", "/api/current-session")).at("project_directory"), "/p");
  EXPECT_EQ(call("POST", "/api/add-user-message", R"({"content":"hi","timestamp":1})").status, 200u);
  EXPECT_EQ(registry.current()->user_messages.size(), 1u);
}

TEST_F(ApiFixture, RefusalsAreClearAndLeaveStoredDataAlone) {
  call("POST", "/api/save-settings", R"({"keep":"me"})");
  struct Case {
    std::string method, path, body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/save-settings", R"({"cut":)", 400},
      {"POST", "/api/save-settings", R"("text")", 400},
      {"POST", "/api/save-settings", R"({"big":")" + std::string(2000, 'x') + R"("})", 413},
      {"GET", "/api/save-settings", "", 405},
      {"POST", "/api/load-settings", "{}", 405},
      {"POST", "/api/save-session-history", R"({"lastCleanup":1})", 400},
      {"POST", "/api/log-level", R"({"logLevel":-1})", 400},
      {"POST", "/api/log-level", R"({"logLevel":2.5})", 400},
      {"POST", "/api/add-user-message", R"({"content":"no session"})", 409},
      {"GET", "/api/nothing-here", "", 404},
  };
  for (const auto& c : cases) {
    auto response = call(c.method, c.path, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 30);
    EXPECT_EQ(body_of(response).at("status"), "error") << c.path;
    EXPECT_FALSE(body_of(response).at("message").as_string().empty()) << c.path;
  }
  EXPECT_EQ(body_of(call("GET", "/api/load-settings")), (json::object{{"keep", "me"}}));
}

TEST_F(ApiFixture, AllSessionsMergesTheServersEndedSessionsIntoTheStoredHistory) {
  const std::string recent = std::to_string(static_cast<long long>(sessions::now_seconds()) - 60);
  call("POST", "/api/save-session-history",
       R"({"sessions":[{"session_id":"stored","status":"completed","created_at":)" + recent + R"(}],"lastCleanup":1})");
  std::string ended = registry.open("first", "/p", 0ms, nullptr).id;
  registry.open("second", "/p", 0ms, nullptr);
  auto sessions = body_of(call("GET", "/api/all-sessions")).at("sessions").as_array();
  ASSERT_EQ(sessions.size(), 2u) << "the running session is not history yet";
  EXPECT_EQ(sessions[0].at("session_id"), ended.c_str()) << "newest first";
  EXPECT_EQ(sessions[1].at("session_id"), "stored");

  // The page's own record of a session wins over the server's; a save that does
  // not mention a stored record keeps it (another page may have saved it).
  call("POST", "/api/save-session-history",
       R"({"sessions":[{"session_id":")" + ended + R"(","status":"completed","summary":"page copy","created_at":)" +
           recent + R"(}]})");
  sessions = body_of(call("GET", "/api/all-sessions")).at("sessions").as_array();
  ASSERT_EQ(sessions.size(), 2u);
  auto page_copy = std::find_if(sessions.begin(), sessions.end(),
                                [&](const json::value& r) { return r.at("session_id") == ended.c_str(); });
  ASSERT_NE(page_copy, sessions.end());
  EXPECT_EQ(page_copy->at("summary"), "page copy");

  // The page's clear (an empty list without `lang`) also hides the server's ended sessions.
  std::optional<http::Response> cleared;
  router.dispatch({.method = "POST", .path = "/api/save-session-history", .body = R"({"sessions":[],"lastCleanup":1})"},
                  [&](http::Response r) { cleared = std::move(r); });
  writer.flush();
  ASSERT_TRUE(cleared && cleared->status == 200u);
  EXPECT_TRUE(body_of(call("GET", "/api/all-sessions")).at("sessions").as_array().empty());
}

TEST_F(ApiFixture, HistoryRecordsOfTheWrongShapeAreRefused) {
  for (const char* body :
       {R"({"sessions":[1]})", R"({"sessions":[{"status":"completed"}]})", R"({"sessions":[{"session_id":7}]})"}) {
    EXPECT_EQ(call("POST", "/api/save-session-history", body).status, 400u) << body;
  }
  EXPECT_EQ(body_of(call("GET", "/api/load-session-history")).at("sessions"), json::array{});
}

}  // namespace
