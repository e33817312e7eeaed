/*
 * Checks how answer_asset_request turns a method and a path into a status, body, content type,
 * policy and header list, using the shell's own asset table. Pages, percent-encoded paths and
 * refusals are tried in turn, and the cases share only that table, which they read without
 * changing.
 */
#include "asset_request.hpp"

#include <gtest/gtest.h>

#include <map>

#include "content_policy.hpp"
#include "shell_assets.hpp"

using namespace quillmere::shell;

namespace {

const quillmere::assets::AssetTable& table() {
  return quillmere::assets::shell_assets();
}

// Flattens the header pairs for lookup by name. When a name repeats, emplace keeps the first
// value, and looking up an absent name with [] gives an empty string that fails the comparison.
std::map<std::string, std::string> headers_of(const AssetResponse& response) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : response.headers()) out.emplace(name, value);
  return out;
}

}  // namespace

TEST(AssetRequest, PagesAreServedForGetAndHeadWithTheirOwnPolicy) {
  // The empty method must be answered just like GET.
  for (const char* method : {"GET", "HEAD", ""}) {
    SCOPED_TRACE(method);
    auto response = answer_asset_request(table(), method, "/index.html");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_TRUE(response.content_type.starts_with("text/html")) << response.content_type;
    EXPECT_NE(response.body.find("<html"), std::string::npos);
    // The page's policy, not the base one: it names the inline script's hash.
    EXPECT_NE(response.content_policy.find("'sha256-"), std::string::npos);
    auto headers = headers_of(response);
    EXPECT_EQ(headers["Content-Type"], response.content_type);
    EXPECT_EQ(headers["Content-Security-Policy"], response.content_policy);
    EXPECT_EQ(headers["Cache-Control"], "no-store");
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  }
}

TEST(AssetRequest, PercentEncodedPathsAreDecodedBeforeTheLookup) {
  // %2E is a dot and %69 is the letter i, so both paths become /index.html before the table is
  // searched.
  EXPECT_EQ(answer_asset_request(table(), "GET", "/index%2Ehtml").status, 200);
  EXPECT_EQ(answer_asset_request(table(), "GET", "/%69ndex.html").status, 200);
}

TEST(AssetRequest, OtherMethodsAndUnknownKeysGetPlainErrors) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // Methods are compared case-sensitively, so "get" is refused. A path ending in %00 gives the
  // same body as an empty path, with no name in it.
  const Case cases[] = {
      {"POST", "/index.html", 405, "only GET is served here\n"},
      {"PUT", "/index.html", 405, "only GET is served here\n"},
      {"get", "/index.html", 405, "only GET is served here\n"},
      {"GET", "/nope.js", 404, "no asset /nope.js\n"},
      {"GET", "/../index.html", 404, "no asset /../index.html\n"},
      {"GET", "/index.html%00", 404, "no asset \n"},
      {"GET", "", 404, "no asset \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto response = answer_asset_request(table(), c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    // An error text has no inline script or style of its own, so it goes out under the unextended
    // policy.
    EXPECT_EQ(response.content_policy, kContentPolicy);
  }
}
