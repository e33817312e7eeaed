#include "store/draft_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <fstream>

#include "api/draft_api.hpp"
#include "api/routes.hpp"
#include "limits.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace quillmere;

namespace {

fs::path make_temp_dir() {
  char pattern[] = "/tmp/quillmere-drafts-XXXXXX";
  return ::mkdtemp(pattern);
}

json::object draft(std::string project, std::string text, json::array images = {}) {
  return {
      {"project_directory", project}, {"text", text}, {"images", images}, {"omitted_images", json::array{"big.png"}}};
}

json::object image(std::string name) {
  return {{"name", name}, {"type", "image/png"}, {"data", "QUJD"}, {"size", 3}};
}

struct DraftFixture : ::testing::Test {
  ~DraftFixture() override { fs::remove_all(dir); }

  // Saves finish on the writer thread; their completions run here, as on the I/O thread.
  void settle() {
    writer.flush();
    io.restart();
    io.poll();
  }
  std::size_t files() {
    std::size_t n = 0;
    for (auto& entry : fs::directory_iterator(dir / "drafts")) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path dir = make_temp_dir();
  boost::asio::io_context io;
  store::DocumentWriter writer;
  store::DraftStore::Post post = [this](std::function<void()> job) { boost::asio::post(io, std::move(job)); };
  store::DraftStore drafts{dir / "drafts", writer, post};
  // The server's route table around the draft store, as a request from the page goes.
  sessions::Registry registry{io};
  store::DocumentStore::Post run = [](std::function<void()> job) { job(); };
  store::DocumentStore settings{dir / "settings.json", 1024, json::object{}, writer, run};
  store::DocumentStore history{dir / "history.json", 1024, json::object{}, writer, run};
  store::DocumentStore level{dir / "level.json", 1024, json::object{}, writer, run};
  api::Api api{registry, settings, history, level};
  api::WebContent web{assets::AssetTable({}), {}};
  api::Pages pages{web, registry, "test"};
  http::Router router{api::route_table(api, pages, drafts), limits::kSmallBody};

  http::Response call(std::string_view method, std::string_view query, std::string body = {}) {
    std::optional<http::Response> response;
    router.dispatch({.method = method, .path = api::kDraftPath, .query = query, .body = std::move(body)},
                    [&](http::Response r) { response = std::move(r); });
    settle();
    EXPECT_TRUE(response.has_value());
    return response.value_or(http::json_answer(0, json::object{}));
  }
};

}  // namespace

TEST_F(DraftFixture, DraftsAreKeptPerProjectReadByAnotherServerAndDroppedWhenEmpty) {
  ASSERT_TRUE(drafts.save(draft("/home/me/a", "reply for a", {image("one.png")}), nullptr).ok());
  ASSERT_TRUE(drafts.save(draft("/home/me/b", "reply for b"), nullptr).ok());
  // Read before and after the disk has it: always the newest save.
  EXPECT_EQ(drafts.load("/home/me/a").value()->at("text"), "reply for a");
  settle();
  EXPECT_EQ(files(), 2u);

  store::DraftStore other_server{dir / "drafts", writer, post};
  auto a = other_server.load("/home/me/a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(a.value()->at("text"), "reply for a");
  EXPECT_EQ(a.value()->at("images").as_array().size(), 1u);
  EXPECT_EQ(a.value()->at("omitted_images"), (json::array{"big.png"}));
  EXPECT_EQ(other_server.load("/home/me/b").value()->at("text"), "reply for b");
  EXPECT_FALSE(other_server.load("/home/me/c").value());
  EXPECT_FALSE(other_server.load("/home/me/a/").value()) << "another path is another project";

  ASSERT_TRUE(drafts.save(draft("/home/me/a", "  \n"), nullptr).ok());
  EXPECT_FALSE(drafts.load("/home/me/a").value()) << "a blank draft without images is a drop";
  settle();
  EXPECT_EQ(files(), 1u);
  EXPECT_TRUE(drafts.load("/home/me/b").value());
}

TEST_F(DraftFixture, UnreadableDraftsAreSetAsideAndReportedNeverServed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"damaged", R"({"project_directory":"/p","te)"},
      {"not a draft", R"({"project_directory":"/p","text":7})"},
      {"not an object", R"([1,2])"},
  };
  for (const auto& [what, content] : cases) {
    fs::create_directories(dir / "drafts");
    std::ofstream(drafts.file_for("/p")) << content;
    auto loaded = drafts.load("/p");
    ASSERT_FALSE(loaded) << what;
    EXPECT_NE(loaded.error().message, "") << what;
    EXPECT_FALSE(fs::exists(drafts.file_for("/p"))) << what << ": set aside";
    EXPECT_TRUE(drafts.load("/p")) << what << ": reported once";
  }
  // A file under this project's name that belongs to another project is not served.
  std::ofstream(drafts.file_for("/p")) << json::serialize(draft("/elsewhere", "not yours"));
  EXPECT_FALSE(drafts.load("/p").value());
}

TEST_F(DraftFixture, SizeAndShapeLimits) {
  std::string huge(limits::kDraftBytes, 'x');
  EXPECT_FALSE(drafts.save(draft("/p", huge), nullptr).ok());
  EXPECT_FALSE(drafts.load("/p").value()) << "a refused draft changes nothing";

  json::array eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(image("i.png"));
  json::object no_type = image("x.png");
  no_type["type"] = "text/plain";
  const std::vector<std::pair<json::object, std::string>> bad = {
      {json::object{{"text", "t"}}, "project_directory"},
      {json::object{{"project_directory", std::string(5000, 'p')}, {"text", "t"}}, "4096"},
      {json::object{{"project_directory", "/p"}}, "text"},
      {draft("/p", "t", eleven), "at most 10"},
      {draft("/p", "t", {no_type}), "image `type`"},
      {json::object{{"project_directory", "/p"}, {"text", "t"}, {"omitted_images", json::array{1}}}, "names"},
  };
  for (const auto& [candidate, expected] : bad) {
    auto usable = store::DraftStore::check(candidate);
    ASSERT_FALSE(usable.ok()) << json::serialize(candidate);
    EXPECT_NE(usable.error().message.find(expected), std::string::npos)
        << json::serialize(candidate) << " -> " << usable.error().message;
  }
  EXPECT_TRUE(store::DraftStore::check(draft("/p", "fine", {image("a.png")})).ok());
}

TEST_F(DraftFixture, StartedReplyCountsCharactersNotBytes) {
  EXPECT_FALSE(drafts.started("/p"));
  ASSERT_TRUE(drafts.save(draft("/p", "héllo 世界", {image("a.png")}), nullptr).ok());
  auto started = drafts.started("/p");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->characters, 8u);
  EXPECT_EQ(started->images, 1u);
  EXPECT_EQ(store::count_characters("🙂ok"), 3u);
}

TEST_F(DraftFixture, EndpointSavesAndServesByPercentEncodedProject) {
  const std::string project = "/home/me/我的 project&x";
  auto saved = call("POST", "", json::serialize(draft(project, "half")));
  EXPECT_EQ(saved.status, 200u) << saved.body;
  auto got = json::parse(call("GET", "lang=en&project=%2Fhome%2Fme%2F%E6%88%91%E7%9A%84+project%26x").body).as_object();
  ASSERT_TRUE(got.at("draft").is_object()) << json::serialize(got);
  EXPECT_EQ(got.at("draft").at("text"), "half");
  EXPECT_TRUE(json::parse(call("GET", "project=%2Fnone").body).at("draft").is_null());

  EXPECT_EQ(call("GET", "").status, 400u);
  EXPECT_EQ(call("GET", "project=%zz").status, 400u);
  EXPECT_EQ(call("POST", "", "{").status, 400u);
  EXPECT_EQ(call("POST", "", R"({"text":"no project"})").status, 400u);
  EXPECT_EQ(call("DELETE", "project=%2Fp").status, 405u);

  fs::create_directories(dir / "drafts");
  std::ofstream(drafts.file_for("/broken")) << "{";
  auto unreadable = json::parse(call("GET", "project=%2Fbroken").body).as_object();
  EXPECT_TRUE(unreadable.at("draft").is_null());
  EXPECT_TRUE(unreadable.at("unreadable").is_string());
}

TEST(QueryValue, DecodesOrRefuses) {
  const std::vector<std::tuple<std::string, std::optional<std::string>>> cases = {
      {"project=%2Fa%20b", "/a b"},
      {"x=1&project=a+b", "a b"},
      {"project=", ""},
      {"project", ""},
      {"other=1", std::nullopt},
      {"project=%4", std::nullopt},
      {"project=%g0", std::nullopt},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(api::query_value(query, "project"), expected) << query;
}
