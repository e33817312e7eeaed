// The MCP port's own door check, and the token it checks against.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mcp_http/door.hpp"
#include "mcp_http/token.hpp"

namespace fs = std::filesystem;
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

}  // namespace
