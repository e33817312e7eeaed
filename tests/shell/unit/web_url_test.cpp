#include "web_url.hpp"

#include <gtest/gtest.h>

#include "setup_hook.hpp"

using namespace quillmere::shell;

namespace {

class RecordingWindow final : public WindowHandle {
 public:
  void navigate(const std::string& url) override { visited.push_back(url); }
  std::vector<std::string> visited;
};

}  // namespace

TEST(WebUrl, NavigableAddressesTable) {
  struct Case {
    std::string value;
    bool ok;
    const char* why;  // part of the error
  } cases[] = {
      {"http://127.0.0.1:8765", true, ""},
      {"http://127.0.0.1:8765/?session=abc#x", true, ""},
      {"https://example.com/feedback", true, ""},
      {"http://[::1]:8765/", true, ""},
      {"HTTP://LOCALHOST:8765/", true, ""},
      {"", false, "empty"},
      {"/feedback", false, "not an absolute URL"},
      {"feedback/page", false, "not an absolute URL"},
      {"localhost:8765", false, "scheme \"localhost\""},
      {"file:///etc/passwd", false, "scheme \"file\""},
      {"javascript:alert(1)", false, "scheme \"javascript\""},
      {"quillmere://app/index.html", false, "scheme \"quillmere\""},
      {"http:///nohost", false, "no host"},
      {"http://exa mple.com/", false, "space"},
      {" http://127.0.0.1:8765/", false, "space"},
      {"http://127.0.0.1:8765/\nforged line", false, "control character"},
      {std::string("http://127.0.0.1:8765/\xff"), false, "UTF-8"},
  };
  for (const auto& c : cases) {
    auto result = parse_navigable_url(c.value);
    EXPECT_EQ(result.ok(), c.ok) << c.value << (result.ok() ? "" : ": " + result.error().message);
    if (result.ok())
      EXPECT_EQ(result.value(), c.value);
    else
      EXPECT_NE(result.error().message.find(c.why), std::string::npos) << c.value << ": " << result.error().message;
  }
}

TEST(WebUrl, OriginsAreNormalised) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8765/a/b?c", "http://127.0.0.1:8765"},   {"HTTP://LocalHost:8765", "http://localhost:8765"},
      {"http://example.com:80/", "http://example.com"},           {"https://example.com:443/x", "https://example.com"},
      {"https://example.com:8443/x", "https://example.com:8443"}, {"http://[::1]:8765/", "http://[::1]:8765"},
      {"quillmere://app/index.html", "quillmere://app"},
  };
  for (const auto& c : cases) {
    auto origin = origin_of(c.url);
    ASSERT_TRUE(origin.ok()) << c.url << ": " << origin.error().message;
    EXPECT_EQ(origin.value(), c.origin) << c.url;
  }
  for (const char* bad : {"", "about:blank", "/relative", "data:text/html,x"}) EXPECT_FALSE(origin_of(bad).ok()) << bad;
}

TEST(TrustedOrigins, OnlyTheShellsSchemeAndTheFeedbackServerAreTrusted) {
  TrustedOrigins trusted(8765);
  for (const char* uri : {"quillmere://app/index.html", "quillmere://app/", "http://127.0.0.1:8765/",
                          "http://localhost:8765/?session=1", "http://[::1]:8765/x", "HTTP://127.0.0.1:8765"})
    EXPECT_TRUE(trusted.trusts(uri)) << uri;
  for (const char* uri :
       {"http://127.0.0.1:8766/", "https://127.0.0.1:8765/", "http://127.0.0.1/", "http://127.0.0.1.evil.example:8765/",
        "http://evil.example/", "http://127.0.0.1:8765@evil.example/", "quillmere://other/index.html", "about:blank",
        "", "file:///work/index.html", "data:text/html,hi"})
    EXPECT_FALSE(trusted.trusts(uri)) << uri;
}

TEST(TrustedOrigins, TheWebUrlsOriginJoinsTheTrusted) {
  TrustedOrigins trusted(8765);
  EXPECT_FALSE(trusted.trusts("http://127.0.0.1:9001/page"));
  trusted.add(origin_of("http://127.0.0.1:9001/").value());
  EXPECT_TRUE(trusted.trusts("http://127.0.0.1:9001/page"));
  EXPECT_FALSE(trusted.trusts("http://127.0.0.1:9002/page"));
}

TEST(SetupHook, WebUrlDecisionsTable) {
  const std::string initialised(lines::kInitialised);
  struct Case {
    std::optional<std::string> env;
    bool has_window;
    std::vector<std::string> lines;
    std::vector<std::string> visited;
  } cases[] = {
      {std::nullopt, true, {initialised}, {}},
      {std::string("\xff\xfehttp://x/"), true, {initialised}, {}},
      {std::string(""), true, {"檢測到 Web URL: ", initialised}, {}},
      {std::string("localhost:8765"), true, {"檢測到 Web URL: localhost:8765", initialised}, {}},
      {std::string("/relative/page"), true, {"檢測到 Web URL: /relative/page", initialised}, {}},
      {std::string("file:///tmp/x.html"), true, {"檢測到 Web URL: file:///tmp/x.html", initialised}, {}},
      {std::string("http://127.0.0.1:8765/?s=1"),
       true,
       {"檢測到 Web URL: http://127.0.0.1:8765/?s=1", initialised},
       {"http://127.0.0.1:8765/?s=1"}},
      {std::string("http://127.0.0.1:8765/"), false, {"檢測到 Web URL: http://127.0.0.1:8765/", initialised}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? "MCP_WEB_URL=" + *c.env : "MCP_WEB_URL unset");
    RecordingWindow window;
    CapturingLineSink out;
    WindowLookup lookup = [&](std::string_view label) -> WindowHandle* {
      return c.has_window && label == "main" ? &window : nullptr;
    };
    auto outcome = run_setup_hook(c.env ? std::optional<std::string_view>(*c.env) : std::nullopt, lookup, out);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(window.visited, c.visited);
    EXPECT_EQ(outcome.navigated_to.has_value(), !c.visited.empty());
    // Every path that does not navigate says why, for the log.
    if (c.visited.empty()) {
      EXPECT_FALSE(outcome.note.empty());
    }
  }
}
