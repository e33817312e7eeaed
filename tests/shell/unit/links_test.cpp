#include "links.hpp"

#include <gtest/gtest.h>

using namespace quillmere::shell;
using quillmere::err;
using quillmere::Result;

TEST(Links, OnlyWebMailAndPhoneAddressesOpenOutside) {
  struct Case {
    const char* url;
    const char* scheme;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://example.com/", "http"},
      {"https://example.com/a?b#c", "https"},
      {"HTTPS://EXAMPLE.COM/", "https"},
      {"mailto:someone@example.com", "mailto"},
      {"tel:+886212345678", "tel"},
      {"TEL:123", "tel"},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"quillmere://app/index.html", nullptr},
      {"ftp://example.com/", nullptr},
      {"about:blank", nullptr},
      {"//example.com/", nullptr},
      {"/index.html", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_external_link(c.url);
    if (c.scheme) {
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      EXPECT_EQ(checked.value(), c.scheme);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(
          checked.error().message,
          "openExternal: only http, https, mailto and tel addresses open outside, not \"" + std::string(c.url) + "\"");
    }
  }
}

TEST(Links, MailAndPhoneLinksAreRecognisedInAnyCase) {
  for (const char* url : {"mailto:a@b.c", "MAILTO:a@b.c", "tel:1", "Tel:1"}) EXPECT_TRUE(is_mail_or_phone(url)) << url;
  for (const char* url : {"mail:a@b.c", "tel", "https://tel:1@x/", "", "mailto"})
    EXPECT_FALSE(is_mail_or_phone(url)) << url;
}

TEST(Links, NewWindowsOpenOutsideOnlyWhenAPersonAskedForThem) {
  EXPECT_TRUE(may_open_outside(true, false));
  EXPECT_TRUE(may_open_outside(false, true));
  EXPECT_FALSE(may_open_outside(false, false));
}

TEST(Links, OpenExternalLaunchesOnlyWhatPassedTheAllowList) {
  std::vector<std::string> launched;
  Launcher launch = [&](const std::string& url) -> Result<bool> {
    launched.push_back(url);
    if (url.starts_with("tel:")) return err("no phone application");
    return true;
  };
  EXPECT_TRUE(open_external("https://example.com/", launch).ok());
  EXPECT_FALSE(open_external("javascript:alert(1)", launch).ok());
  auto failed = open_external("tel:123", launch);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "openExternal: tel:123 could not be opened: no phone application");
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/", "tel:123"}));
}

TEST(Links, TheWindowRefusesLocalFilesAndSendsMailAndPhoneLinksOutside) {
  struct Case {
    const char* url;
    Navigation expected;
  };
  const Case cases[] = {
      {"quillmere://app/index.html", Navigation::show},
      {"http://127.0.0.1:8765/", Navigation::show},
      {"https://example.com/", Navigation::show},
      {"about:blank", Navigation::show},
      {"", Navigation::show},
      {"file:///home/me/picture.png", Navigation::refuse},
      {"FILE:///tmp/x", Navigation::refuse},
      {"file:", Navigation::refuse},
      {"mailto:someone@example.com", Navigation::open_outside},
      {"tel:+886212345678", Navigation::open_outside},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url), c.expected) << c.url;
}
