/*
 * Covers the content policy from its fixed base text to the served page. extend_policy adds script
 * hashes and a style nonce, fill_style_nonce writes the same nonce into the page's style tags, and
 * serve_asset combines both for a load. The served-asset tests read the files in PAGE_DIR and
 * compare them with what the asset table gives out, so the two must come from the same state of
 * the page folder.
 */
#include "content_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "shell_assets.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace quillmere::shell;
using quillmere::testing::csp_hash;
using quillmere::testing::read_bytes;

namespace {

// directive name -> its sources, in order
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // Splits at semicolons and then at white space: "img-src 'self' data:;" gives the name img-src
  // with the sources 'self' and data:. The quotes stay part of a source.
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    std::istringstream words(part);
    std::string name, source;
    // A part with no words in it, such as a blank one between two semicolons, is skipped.
    if (!(words >> name)) continue;
    auto& sources = out[name];
    while (words >> source) sources.push_back(source);
  }
  return out;
}

std::string sha256_source(const std::string& text) {
  return "'" + csp_hash(text) + "'";
}

// The one inline script of the launch page, exactly as written in the file.
std::string inline_script_of(const std::string& html) {
  // The 8 is the length of "<script>". With the tag at 10 and its end tag at 30, the script is the
  // 12 characters from 18 on. The page must contain a script tag without attributes, and the text
  // is taken with its white space, since the hash covers every byte.
  auto open = html.find("<script>");
  auto close = html.find("</script>", open);
  return html.substr(open + 8, close - open - 8);
}

std::string nonce_in_policy(const std::string& policy) {
  // The map needs a name here: looping directly over a member of the temporary would leave the
  // loop with a destroyed vector. The prefix takes 7 characters and the closing quote one more, so
  // the 13 characters of 'nonce-N0nce' give 13 - 8 = 5, N0nce.
  auto parsed = directives(policy);
  for (const auto& source : parsed["style-src"])
    if (source.starts_with("'nonce-")) return source.substr(7, source.size() - 8);
  return {};
}

}  // namespace

TEST(ContentPolicy, BaseTextIsExactlyTheShellsPolicy) {
  EXPECT_EQ(kContentPolicy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; connect-src 'self' ws: wss: http: https:; font-src 'self' data:;");
  // With no hashes and an empty nonce, nothing may be added, not even an empty nonce source.
  EXPECT_EQ(extend_policy({}, ""), kContentPolicy);
}

TEST(ContentPolicy, ExtensionAddsHashesToScriptsAndNonceToStylesOnly) {
  const std::string_view hashes[] = {"sha256-AAAA", "sha256-BBBB"};
  auto base = directives(std::string(kContentPolicy));
  auto extended = directives(extend_policy(hashes, "N0nce"));
  for (const auto& [name, sources] : base) {
    // New sources go after the existing ones, and directives other than the two named below must
    // come through unchanged.
    std::vector<std::string> expected = sources;
    if (name == "script-src") expected.insert(expected.end(), {"'sha256-AAAA'", "'sha256-BBBB'"});
    if (name == "style-src") expected.push_back("'nonce-N0nce'");
    EXPECT_EQ(extended[name], expected) << name;
  }
  // The loop visits the base directives only, so an added directive is caught by this count.
  EXPECT_EQ(extended.size(), base.size());
}

TEST(ContentPolicy, NoncePlaceholderIsFilledOnlyInStyleTags) {
  const std::string p(kStyleNoncePlaceholder);
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<style nonce=\"" + p + "\">a{}</style>", "<style nonce=\"XYZ\">a{}</style>"},
      {"<STYLE media=\"all\" nonce=\"" + p + "\">", "<STYLE media=\"all\" nonce=\"XYZ\">"},
      {"<style\nnonce='" + p + "'>", "<style\nnonce='XYZ'>"},
      // the token elsewhere is content, not a placeholder
      {"<script>var t = '" + p + "';</script>", "<script>var t = '" + p + "';</script>"},
      {"<div data-x=\"" + p + "\"></div>", "<div data-x=\"" + p + "\"></div>"},
      {"<styles nonce=\"" + p + "\">", "<styles nonce=\"" + p + "\">"},
      {"<style>b{}</style>", "<style>b{}</style>"},
      {"no tags " + p, "no tags " + p},
      {"<style nonce=\"" + p, "<style nonce=\"XYZ"},  // cut short: still no crash, no stray bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_style_nonce(c.html, "XYZ"), c.expected) << c.html;
}

TEST(ContentPolicy, NoncesAreFreshAndBase64Of128Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto nonce = make_nonce();
    gsize length = 0;
    guchar* raw = g_base64_decode(nonce.c_str(), &length);
    g_free(raw);
    // 128 bits are 16 bytes once decoded. The insert below reports false when the nonce was
    // already in the set.
    EXPECT_EQ(length, 16u) << nonce;
    EXPECT_TRUE(seen.insert(nonce).second) << "repeated nonce " << nonce;
  }
}

TEST(ServedAsset, LaunchPageCarriesItsScriptHashAndAFreshNoncePerLoad) {
  const std::string file = read_bytes(fs::path(PAGE_DIR) / "index.html");
  // Later steps search for the placeholder and use the position found, so the test stops here if
  // it is gone.
  ASSERT_NE(file.find(kStyleNoncePlaceholder), std::string::npos) << "the launch page lost its nonce placeholder";

  auto first = serve_asset(quillmere::assets::shell_assets(), "/index.html");
  auto second = serve_asset(quillmere::assets::shell_assets(), "/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->content_type, "text/html; charset=utf-8");

  // directives returns a temporary, and auto copies the vector out before that map is destroyed.
  auto script_sources = directives(first->content_policy)["script-src"];
  EXPECT_NE(std::find(script_sources.begin(), script_sources.end(), sha256_source(inline_script_of(file))),
            script_sources.end())
      << first->content_policy;

  const std::string nonce = nonce_in_policy(first->content_policy);
  ASSERT_FALSE(nonce.empty()) << first->content_policy;
  EXPECT_NE(nonce, nonce_in_policy(second->content_policy));
  // The page is the file byte for byte, with the placeholder swapped for this load's nonce.
  std::string expected = file;
  // Replaces the 7 characters of nonce=" and the placeholder, leaving the closing quote in place.
  // Searching with that prefix skips a placeholder that stands elsewhere in the page.
  expected.replace(expected.find("nonce=\"" + std::string(kStyleNoncePlaceholder)), 7 + kStyleNoncePlaceholder.size(),
                   "nonce=\"" + nonce);
  EXPECT_EQ(first->body, expected);
  // The inline script the hash was taken from is unchanged in the served page.
  EXPECT_EQ(inline_script_of(first->body), inline_script_of(file));
}

TEST(ServedAsset, EveryOtherFileIsServedAsIsUnderTheBasePolicy) {
  for (const auto& item : fs::recursive_directory_iterator(PAGE_DIR)) {
    // HTML pages are left out because their body and policy change with the load.
    if (!item.is_regular_file() || item.path().extension() == ".html") continue;
    // Builds the table's form of the key, with a leading slash and forward slashes: a file js/a.js
    // below PAGE_DIR becomes /js/a.js.
    std::string key = "/" + fs::relative(item.path(), PAGE_DIR).generic_string();
    auto served = serve_asset(quillmere::assets::shell_assets(), key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->body, read_bytes(item.path())) << key;
    EXPECT_EQ(served->content_policy, kContentPolicy) << key;
    EXPECT_EQ(served->content_type, quillmere::assets::content_type_for(key)) << key;
  }
}

TEST(ServedAsset, UnknownKeysYieldNothing) {
  // Keys are looked up exactly as given: a missing leading slash, other letter case or a trailing
  // slash finds nothing, and .. is not resolved.
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html", "/nope.js"})
    EXPECT_FALSE(serve_asset(quillmere::assets::shell_assets(), key).has_value()) << key;
}
