#include "api/web_content.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

TEST(Page, PlaceholdersAreFilledEscaped) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {R"(<body data-session-id="{{session_id}}">{{project_directory}}</body>)", "abc", "/home/u/proj",
       R"(<body data-session-id="abc">/home/u/proj</body>)"},
      {"{{project_directory}}|{{project_directory}}", "", R"(/a"b'<c>&d)",
       "/a&quot;b&#39;&lt;c&gt;&amp;d|/a&quot;b&#39;&lt;c&gt;&amp;d"},
      {"{{other}} {{session_id", "x", "y", "{{other}} {{session_id"},
      {"no placeholders", "x", "y", "no placeholders"},
  };
  for (const auto& [markup, id, folder, expected] : cases) EXPECT_EQ(api::fill_page(markup, id, folder), expected);
}

class WebDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmere-web-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "static" / "css");
    fs::create_directories(root_ / "templates");
    fs::create_directories(root_ / "locales");
    std::ofstream(root_ / "static" / "css" / "a.css") << "body{}";
    std::ofstream(root_ / "templates" / "feedback.html") << "<p>{{session_id}}</p>";
    std::ofstream(root_ / "secret.txt") << "secret";
    std::ofstream(root_ / "locales" / "en.json") << R"({"app":{"title":"Quillmere"}})";
    std::ofstream(root_ / "locales" / "zh-CN.json") << R"({"app":)";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  assets::AssetTable empty_{std::span<const assets::Asset>()};
};

TEST_F(WebDir, StaticFilesStayInsideTheirFolder) {
  api::WebContent web(empty_, root_);
  auto css = web.static_file("/static/css/a.css", true);
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(css->body, "body{}");
  EXPECT_FALSE(css->brotli) << "files from disk are sent as they are";
  EXPECT_NE(css->content_type.find("css"), std::string::npos);
  for (const char* path : {"/static/../secret.txt", "/static/css/../../secret.txt", "/static/missing.js",
                           "/static/..\\secret.txt", "/secret.txt"}) {
    EXPECT_FALSE(web.static_file(path, false).has_value()) << path;
  }
}

TEST_F(WebDir, TranslationsCopeWithMissingAndBrokenTables) {
  api::WebContent web(empty_, root_);
  auto tables = boost::json::parse(web.translations()).as_object();
  EXPECT_EQ(tables.at("en").at("app").at("title"), "Quillmere");
  EXPECT_EQ(tables.at("zh-CN"), boost::json::object{}) << "broken table served empty";
  EXPECT_EQ(tables.at("zh-TW"), boost::json::object{}) << "missing table served empty";
}

TEST_F(WebDir, PageWithAndWithoutSession) {
  api::WebContent web(empty_, root_);
  EXPECT_EQ(web.page(nullptr).value(), "<p></p>");
  sessions::Session session;
  session.id = "<id>";
  EXPECT_EQ(web.page(&session).value(), "<p>&lt;id&gt;</p>");
  fs::remove(root_ / "templates" / "feedback.html");
  EXPECT_FALSE(web.page(nullptr).ok());
}

}  // namespace
