#include "api/api.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "api/draft_api.hpp"
#include "api/routes.hpp"
#include "limits.hpp"
#include "test_support.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

std::filesystem::path make_temp_dir() {
  char pattern[] = "/tmp/quillmere-api-XXXXXX";
  return ::mkdtemp(pattern);
}

// Root writes through a folder's permissions, so for root the folder is made
// immutable instead (which binds root too); false when the file system has no such flag.
bool set_immutable(const std::filesystem::path& folder, bool on) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

struct ApiFixture : ::testing::Test {
  ~ApiFixture() override {
    // A test stopped midway may leave a folder immutable; clear it so the folder can go.
    set_immutable(dir, false);
    set_immutable(dir / "drafts", false);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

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
  http::Response call(std::string_view method, std::string_view path, std::string body = {},
                      std::string_view query = "lang=en") {
    std::optional<http::Response> response;
    router.dispatch({.method = method, .path = path, .query = query, .body = std::move(body)},
                    [&](http::Response r) { response = std::move(r); });
    writer.flush();
    EXPECT_TRUE(response.has_value()) << path;
    return response.value_or(http::json_answer(0, json::object{}));
  }
  json::object body_of(const http::Response& r) { return json::parse(r.body).as_object(); }

  // Each document the page saves: a first save that reaches the disk, then one
  // the disk refuses (after `break_file` spoils its file or folder). The refused
  // save answers 500 naming the document, the disk keeps the first save, and
  // reads do not serve the refused one as if it were kept.
  using Spoil = std::function<void(const std::filesystem::path& file)>;
  void refused_saves_lose_nothing(const Spoil& break_file, const Spoil& mend, bool file_left) {
    const std::string recent = std::to_string(static_cast<long long>(sessions::now_seconds()) - 60);
    auto history_of = [&](const char* id) {
      return R"({"sessions":[{"session_id":")" + std::string(id) + R"(","status":"completed","created_at":)" + recent +
             "}]}";
    };
    auto draft_of = [](const char* text) {
      return R"({"project_directory":"/p","text":")" + std::string(text) + "\"}";
    };
    struct Case {
      std::string what, path, kept, lost, kept_mark, lost_mark, read_path, read_query;
      std::filesystem::path file;
    };
    const std::vector<Case> cases = {
        {"the settings", "/api/save-settings", R"({"language":"kept-en"})", R"({"language":"lost-fr"})", "kept-en",
         "lost-fr", "/api/load-settings", "lang=en", dir / "settings.json"},
        {"the session history", "/api/save-session-history", history_of("kept"), history_of("lost"), R"("kept")",
         R"("lost")", "/api/load-session-history", "lang=en", dir / "history.json"},
        {"the log level", "/api/log-level", R"({"logLevel":0})", R"({"logLevel":4})", R"("logLevel":0)",
         R"("logLevel":4)", "/api/log-level", "lang=en", dir / "level.json"},
        {"the draft", std::string(api::kDraftPath), draft_of("kept words"), draft_of("lost words"), "kept words",
         "lost words", std::string(api::kDraftPath), "project=/p", drafts.file_for("/p")},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(call("POST", c.path, c.kept).status, 200u);
      std::ifstream before_stream(c.file);
      const std::string before{std::istreambuf_iterator<char>(before_stream), {}};
      ASSERT_FALSE(before.empty());
      break_file(c.file);

      auto refused = call("POST", c.path, c.lost);
      EXPECT_EQ(refused.status, 500u) << refused.body;
      EXPECT_EQ(body_of(refused).at("messageCode"), "error.server");
      std::string message(body_of(refused).at("message").as_string());
      EXPECT_EQ(message.rfind("Could not save " + c.what + ": ", 0), 0u) << message;

      if (file_left) {
        std::ifstream after(c.file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before) << "the disk keeps the first save";
      }
      std::string read = call("GET", c.read_path, {}, c.read_query).body;
      EXPECT_EQ(read.find(c.lost_mark), std::string::npos) << "the refused save is served: " << read;
      if (file_left) {
        EXPECT_NE(read.find(c.kept_mark), std::string::npos) << read;
      }
      mend(c.file);
    }
  }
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

TEST_F(ApiFixture, TheInboxListsTheWaitingQuestionsOldestFirstWithWhoAsked) {
  EXPECT_EQ(body_of(call("GET", "/api/inbox")), (json::object{{"questions", json::array{}}}));
  std::string first = registry.open("one", "/p1", 0ms, nullptr, "assistant-a").id;
  std::string second = registry.open("two", "/p2", 0ms, nullptr, "assistant-b").id;
  registry.open("three", "/p3", 0ms, nullptr);
  registry.submit(sessions::Reply{"answered", {}, {}, {}}, registry.waiting_questions().back()->id);
  auto questions = body_of(call("GET", "/api/inbox")).at("questions").as_array();
  ASSERT_EQ(questions.size(), 2u) << "an answered question is no longer waiting";
  EXPECT_EQ(questions[0].at("session_id"), first.c_str());
  EXPECT_EQ(questions[0].at("asked_by"), "assistant-a");
  EXPECT_EQ(questions[1].at("session_id"), second.c_str());
  EXPECT_EQ(questions[1].at("project_directory"), "/p2");
  EXPECT_EQ(questions[1].at("summary"), "two");
  EXPECT_TRUE(questions[1].at("asked_at").is_int64());
}

TEST_F(ApiFixture, AllSessionsMergesTheServersEndedSessionsIntoTheStoredHistory) {
  const std::string recent = std::to_string(static_cast<long long>(sessions::now_seconds()) - 60);
  call("POST", "/api/save-session-history",
       R"({"sessions":[{"session_id":"stored","status":"completed","created_at":)" + recent + R"(}],"lastCleanup":1})");
  std::string ended = registry.open("first", "/p", 0ms, nullptr).id;
  registry.submit(sessions::Reply{"done", {}, {}, {}});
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

namespace {

TEST_F(ApiFixture, ASaveOverAFileReplacedByAFolderAnswers500AndKeepsTheFolder) {
  refused_saves_lose_nothing(
      [](const std::filesystem::path& file) {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "left-alone");
      },
      [](const std::filesystem::path&) {}, false);
  for (const auto& file : {dir / "settings.json", dir / "history.json", dir / "level.json", drafts.file_for("/p")}) {
    EXPECT_TRUE(std::filesystem::is_directory(file / "left-alone")) << file;
  }
}

TEST_F(ApiFixture, ASaveIntoAReadOnlyDataFolderAnswers500AndKeepsTheFile) {
  namespace fs = std::filesystem;
  if (::geteuid() == 0) {
    // Elsewhere ASaveOverAFileReplacedByAFolderAnswers500AndKeepsTheFolder still covers the failed save.
    QUILLMERE_REQUIRE(set_immutable(dir, true) && set_immutable(dir, false),
                      "the immutable flag on the temporary folder's file system (running as root)");
    refused_saves_lose_nothing([](const fs::path& file) { ASSERT_TRUE(set_immutable(file.parent_path(), true)); },
                               [](const fs::path& file) { ASSERT_TRUE(set_immutable(file.parent_path(), false)); },
                               true);
    return;
  }
  refused_saves_lose_nothing(
      [](const fs::path& file) { fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec); },
      [](const fs::path& file) { fs::permissions(file.parent_path(), fs::perms::owner_all); }, true);
}

}  // namespace
