#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture_assets.hpp"
#include "page_folder_assets.hpp"
#include "prefixed_assets.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace quillmere::assets;
using quillmere::testing::csp_hash;
using quillmere::testing::read_bytes;

namespace {

// Every file of a folder is in the table under its key and decompresses to its exact bytes.
void expect_table_matches_folder(const AssetTable& table, const fs::path& folder) {
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(item.path(), folder).generic_string();
    auto bytes = table.read(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_bytes(item.path())) << key;
  }
  EXPECT_EQ(table.entries().size(), files);
}

}  // namespace

TEST(AssetTable, EveryFixtureFileRoundTripsByteForByte) {
  expect_table_matches_folder(fixture_assets(), FIXTURE_DIR);
}

TEST(AssetTable, EveryPageFolderFileRoundTripsByteForByte) {
  expect_table_matches_folder(page_folder_assets(), PAGE_DIR);
}

TEST(AssetTable, KeysAreSortedAndCompressed) {
  const auto entries = page_folder_assets().entries();
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].key, entries[i].key);
  for (const auto& e : fixture_assets().entries()) EXPECT_EQ(e.key.front(), '/');
}

TEST(AssetTable, UnknownKeysYieldNothing) {
  for (const char* key : {"", "/", "page.html", "/PAGE.HTML", "/page.htm", "/sub", "/sub/", "/zzz", "/page.html/"}) {
    EXPECT_EQ(fixture_assets().find(key), nullptr) << key;
    EXPECT_FALSE(fixture_assets().read(key).has_value()) << key;
  }
}

TEST(AssetTable, PrefixesNameEachRoot) {
  EXPECT_TRUE(prefixed_assets().read("/static/page.html").has_value());
  EXPECT_TRUE(prefixed_assets().read("/static/sub/style.css").has_value());
  EXPECT_TRUE(prefixed_assets().read("/other/style.css").has_value());
  EXPECT_FALSE(prefixed_assets().read("/page.html").has_value());
}

TEST(AssetTable, HtmlPagesCarryTheHashOfEachInlineScript) {
  const Asset* page = fixture_assets().find("/page.html");
  ASSERT_NE(page, nullptr);
  // The external script is not hashed; the upper-case tag is.
  ASSERT_EQ(page->inline_script_hashes.size(), 2u);
  EXPECT_EQ(page->inline_script_hashes[0], csp_hash("console.log(\"one\");"));
  EXPECT_EQ(page->inline_script_hashes[1], csp_hash("\n  let two = 2;\n"));
  EXPECT_TRUE(fixture_assets().find("/sub/style.css")->inline_script_hashes.empty());
}

TEST(AssetTable, DamagedBytesDecodeToNothing) {
  Asset damaged{"/x", std::string_view("\x01\x02\x03", 3), 10, {}};
  EXPECT_FALSE(decompress(damaged).has_value());
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/css/styles.css", "text/css; charset=utf-8"},
      {"/js/app.js", "text/javascript; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon-192.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/locales/en.json", "application/json; charset=utf-8"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}
