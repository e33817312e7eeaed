/*
 * Checks what the server sends to a browser: the filled-in page, static files, translation tables
 * and the choice of language. Text put into a page must be escaped, and a request must not reach
 * files outside the static folder. The WebDir tests pair an empty asset table with a folder on
 * disk, so whatever is served comes from that folder. The remaining tests call the page functions
 * directly with text and need no files.
 */
#include "api/web_content.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "api/page_language.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

TEST(Page, PlaceholdersAreFilledEscaped) {
  // Each case gives the markup, the session id, the folder and the expected page. The second
  // repeats a placeholder and uses all five characters that need escaping; the third shows that an
  // unknown name and an unclosed placeholder stay as they are.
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

// Builds a small web folder anew for each test, so a test may delete from it without disturbing
// the others.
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
    // Lies inside the root but outside "static": a real file that a path with ".." could reach.
    std::ofstream(root_ / "secret.txt") << "secret";
    std::ofstream(root_ / "locales" / "en.json") << R"({"app":{"title":"Quillmere"}})";
    // Cut off on purpose, and no zh-TW table is written at all, so that both a broken and a
    // missing table are covered.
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
  // secret.txt exists, so getting nothing for it means the path was refused and not merely that
  // the file was absent. The backslash form must not serve as another way to write "..".
  for (const char* path : {"/static/../secret.txt", "/static/css/../../secret.txt", "/static/missing.js",
                           "/static/..\\secret.txt", "/secret.txt"}) {
    EXPECT_FALSE(web.static_file(path, false).has_value()) << path;
  }
}

TEST_F(WebDir, TranslationsCopeWithMissingAndBrokenTables) {
  api::WebContent web(empty_, root_);
  // All the tables come as one JSON object keyed by language, so one bad table must not spoil the
  // others.
  auto tables = boost::json::parse(web.translations()).as_object();
  EXPECT_EQ(tables.at("en").at("app").at("title"), "Quillmere");
  EXPECT_EQ(tables.at("zh-CN"), boost::json::object{}) << "broken table served empty";
  EXPECT_EQ(tables.at("zh-TW"), boost::json::object{}) << "missing table served empty";
}

TEST_F(WebDir, PageWithAndWithoutSession) {
  api::WebContent web(empty_, root_);
  // Without a session the placeholder becomes empty text instead of staying visible in the page.
  EXPECT_EQ(web.page(nullptr, "zh-TW").value(), "<p></p>");
  sessions::Session session;
  session.id = "<id>";
  EXPECT_EQ(web.page(&session, "zh-TW").value(), "<p>&lt;id&gt;</p>");
  // The template was served just before, so the error shows that the page is looked up again and
  // not answered from memory.
  fs::remove(root_ / "templates" / "feedback.html");
  EXPECT_FALSE(web.page(nullptr, "zh-TW").ok());
}

TEST(PageLanguage, ChosenFromTheAskedThenTheStoredThenTheBrowsersLanguages) {
  struct Case {
    std::string_view asked, stored, accept, expected;
  };
  // An earlier source wins if it names a known language; "xx" and "klingon" are passed over. In
  // the fourth case French has no table, so zh-Hant-HK at 0.7 beats English at 0.5 and gives
  // zh-TW, while a plain "zh" gives zh-CN. Weights that are not numbers or exceed 1 do not count,
  // "english" is not taken for "en", and zh-TW is the answer when nothing fits.
  for (const auto& c : std::initializer_list<Case>{
           {"en", "zh-CN", "zh-TW", "en"},
           {"", "zh-CN", "en", "zh-CN"},
           {"", "", "en-GB,en;q=0.8", "en"},
           {"", "", "fr-FR, zh-Hant-HK;q=0.7, en;q=0.5", "zh-TW"},
           {"", "", "de, zh;q=0.9", "zh-CN"},
           {"xx", "klingon", "fr, de;q=0.5", "zh-TW"},
           {"", "", "en;q=abc, zh-CN;q=2", "zh-TW"},
           {"", "", ";;;,,,q=", "zh-TW"},
           {"", "", "english", "zh-TW"},
       }) {
    EXPECT_EQ(api::choose_language(c.asked, c.stored, c.accept), c.expected)
        << "asked `" << c.asked << "` stored `" << c.stored << "` Accept-Language `" << c.accept << "`";
  }
}

TEST(PageLanguage, MarkedTextsAndAttributesAreFilledInAndTheTableRidesAlong) {
  // The texts hold what could break a page: markup characters for an element, quotes for an
  // attribute, and a closing script tag for the embedded table.
  auto table =
      boost::json::parse(R"({"a":{"title":"Hello & <welcome>","tip":"Say \"hi\"","end":"</script>"},"empty":""})")
          .as_object();
  // The marked tag inside the script must survive untouched, and the input has two marked
  // attributes to be filled from different keys.
  std::string markup =
      "<html lang=\"zh-TW\"><head><script>let x = '<b data-i18n=\"a.title\">';</script></head><body>"
      "<h1 data-i18n=\"a.title\">你好</h1>"
      "<input data-i18n-placeholder=\"a.tip\" placeholder=\"說\" data-i18n-title=\"a.title\" title=\"t\">"
      "<span data-i18n=\"a.missing\">留下</span><p data-i18n=\"empty\">也留下</p>"
      "<button data-i18n=\"a.title\"><i>icon</i> 舊</button></body></html>";
  std::string page = api::translate_page(markup, "en", table);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<h1 data-i18n=\"a.title\">Hello &amp; &lt;welcome&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("placeholder=\"Say &quot;hi&quot;\""), std::string::npos);
  EXPECT_NE(page.find("title=\"Hello &amp; &lt;welcome&gt;\""), std::string::npos);
  EXPECT_NE(page.find(">留下</span>"), std::string::npos) << "a key without a text keeps the text";
  // An empty translation is treated like a missing one, so the page does not lose its text.
  EXPECT_NE(page.find(">也留下</p>"), std::string::npos);
  EXPECT_NE(page.find("<i>icon</i> 舊"), std::string::npos) << "an element with children is left to the page";
  EXPECT_NE(page.find("let x = '<b data-i18n=\"a.title\">';"), std::string::npos) << "scripts are not markup";
  std::string_view start = R"(<script type="application/json" id="pageTranslations" data-language="en">)";
  auto block = page.find(start);
  ASSERT_NE(block, std::string::npos);
  // The table has to stand in the head, ahead of everything in the body.
  EXPECT_LT(block, page.find("</head>"));
  auto data = block + start.size();
  // A text holding "</script>" does not end the block early: the block is the whole table.
  EXPECT_EQ(boost::json::parse(page.substr(data, page.find("</script>", data) - data)), table);
}

}  // namespace
