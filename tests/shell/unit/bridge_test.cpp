/*
 * Drives the bridge between page messages and the desktop: a message must carry the token, then
 * come from a trusted page, and only then is its kind routed to the command dispatcher or the
 * host. A recording host and a capturing line sink stand behind the bridge, so the tests can check
 * both the JSON reply and that a refused call touched nothing. Trust depends on the page last
 * given to page_committed, so a page has to be committed before messages are sent. The last test
 * compares the injected script with the names and kinds the bridge uses.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>

#include "injected_scripts.hpp"

using namespace quillmere::shell;
using quillmere::err;
using quillmere::Result;
namespace json = boost::json;

namespace {

// Passed to the bridge explicitly so that messages can be written with a known token; without that
// argument the bridge makes its own.
constexpr const char* kToken = "test-token";
constexpr const char* kOwnPage = "quillmere://app/index.html";
constexpr const char* kServerPage = "http://127.0.0.1:8765/";
constexpr const char* kStrangerPage = "https://example.com/";

// Counts or stores whatever the bridge asks of the desktop. The two flags choose the awkward
// outcomes: launch_fails turns a launch into an error, after the address has been recorded, and
// hold_clipboard delays the clipboard answer.
class RecordingHost final : public BridgeHost {
 public:
  void close_window() override { ++closes; }
  void present_window() override { ++presents; }
  Result<bool> launch(const std::string& url) override {
    launched.push_back(url);
    if (launch_fails) return err("no application for it");
    return true;
  }
  void read_clipboard_image(ClipboardAnswer done) override {
    ++clipboard_reads;
    // With hold_clipboard set the callback is kept, and the test calls it later to act as a slow
    // clipboard. Otherwise the answer is JSON null, given before this method returns.
    if (hold_clipboard)
      held = std::move(done);
    else
      done(json::value(nullptr));
  }
  json::array take_dropped_files() override {
    ++drops_taken;
    return json::array{json::object{{"name", "a.png"}}};
  }
  int closes = 0;
  int presents = 0;
  int clipboard_reads = 0;
  int drops_taken = 0;
  bool hold_clipboard = false;
  ClipboardAnswer held;
  std::vector<std::string> launched;
  bool launch_fails = false;
};

// One bridge with everything it can touch recorded.
struct Fixture {
  // Members are initialised in the order they are declared, so the state and sink must precede the
  // dispatcher built from them, and the dispatcher and host must precede the bridge.
  AppState state;
  CapturingLineSink out;
  CommandDispatcher dispatcher{state, out};
  RecordingHost host;
  Bridge bridge{dispatcher, TrustedOrigins(kFeedbackServerPort), host, kToken};

  // Commits the page at once, since trust is judged by the page showing when a message arrives.
  explicit Fixture(const char* page) { bridge.page_committed(page); }

  // The parsed answer; fails the test unless the bridge replied exactly once.
  json::object send(std::string_view message) {
    // Works only for calls answered before receive returns. The callback refers to these two
    // locals, so it must not be used together with hold_clipboard, where a kept callback would
    // outlive them. If no reply comes, the count check fails and parsing the empty text then
    // throws.
    int replies = 0;
    std::string answer;
    bridge.receive(message, [&](const std::string& text) {
      ++replies;
      answer = text;
    });
    EXPECT_EQ(replies, 1) << message;
    return json::parse(answer).as_object();
  }

  // Commands show up here only through the lines they print. A getter prints nothing, so the
  // refusal tests send set_web_url, which would leave a line if it ran.
  bool nothing_happened() const {
    return out.lines.empty() && host.closes == 0 && host.presents == 0 && host.launched.empty() &&
           host.clipboard_reads == 0 && host.drops_taken == 0;
  }
};

std::string message(std::string_view token, std::string_view kind, json::value payload) {
  return json::serialize(json::object{{"token", token}, {"kind", kind}, {"payload", std::move(payload)}});
}

// An unexpected success yields a marker text instead of an exception, so the comparison in the
// test fails with a readable message.
std::string error_of(const json::object& answer) {
  if (answer.at("ok").as_bool()) return "(answered ok)";
  return std::string(answer.at("error").as_string());
}

}  // namespace

// The same refusal text is expected whether the message is unparsable, not an object, without a
// token or with a wrong one. The token must match exactly as a string: a trailing space, upper
// case, a number or an array holding the right text are all refused. The page is a trusted one, so
// the token alone decides.
TEST(Bridge, RefusesEverythingThatLacksTheTokenBeforeLookingFurther) {
  const std::string forged = "refused: not sent through window.__QUILLMERE__";
  const json::value set_url = json::parse(R"({"command":"set_web_url","args":{"url":"http://x/"}})");
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"test-token\"",
      R"({"kind":"close","payload":null})",
      message("", "close", nullptr),
      message("wrong", "close", nullptr),
      message("test-token ", "invoke", set_url),
      message("TEST-TOKEN", "invoke", set_url),
      R"({"token":42,"kind":"close","payload":null})",
      R"({"token":["test-token"],"kind":"close","payload":null})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    Fixture f(kOwnPage);
    EXPECT_EQ(error_of(f.send(text)), forged);
    EXPECT_TRUE(f.nothing_happened());
  }
}

TEST(Bridge, AnswersOnlyTheShellsPagesAndTheFeedbackServer) {
  const json::value set_url = json::parse(R"({"command":"set_web_url","args":{"url":"http://x/"}})");
  const json::value open = json::parse(R"({"url":"https://example.com/"})");
  // Near misses are included: the right host on the neighbouring port 8766, and a host name that
  // merely begins with 127.0.0.1. An empty address is not trusted either.
  const char* untrusted_pages[] = {kStrangerPage,
                                   "http://127.0.0.1:8766/",
                                   "http://127.0.0.1.example.com:8765/",
                                   "file:///tmp/page.html",
                                   "about:blank",
                                   ""};
  for (const char* page : untrusted_pages) {
    // The first pair fixes the element type, a C string with a JSON value; the braced pairs after
    // it convert to that type, with nullptr becoming JSON null.
    for (const auto& [kind, payload] : {std::pair{"invoke", set_url},
                                        {"close", nullptr},
                                        {"present", nullptr},
                                        {"open", open},
                                        {"clipboard-image", nullptr},
                                        {"dropped-files", nullptr}}) {
      SCOPED_TRACE(std::string(page) + " " + kind);
      Fixture f(page);
      // The token is correct here, so the refusal comes from the page check and names the page's
      // address.
      EXPECT_EQ(error_of(f.send(message(kToken, kind, payload))),
                "refused: this page (" + std::string(page) + ") may not use the desktop bridge");
      EXPECT_TRUE(f.nothing_happened());
    }
  }
  for (const char* page : {kOwnPage, kServerPage, "http://localhost:8765/index.html", "http://[::1]:8765/"}) {
    SCOPED_TRACE(page);
    Fixture f(page);
    EXPECT_TRUE(f.send(message(kToken, "invoke", set_url)).at("ok").as_bool());
  }
}

TEST(Bridge, TrustFollowsThePageShowingNow) {
  // One bridge and one unchanged message are used throughout, so only the committed page can
  // change the outcome. The message passes, is refused and passes again, which leaves two closes
  // on the host.
  Fixture f(kServerPage);
  const auto close = message(kToken, "close", nullptr);
  EXPECT_TRUE(f.send(close).at("ok").as_bool());
  f.bridge.page_committed(kStrangerPage);
  EXPECT_FALSE(f.bridge.page_trusted());
  EXPECT_NE(error_of(f.send(close)).find("may not use"), std::string::npos);
  f.bridge.page_committed(kOwnPage);
  EXPECT_TRUE(f.send(close).at("ok").as_bool());
  EXPECT_EQ(f.host.closes, 2);
}

TEST(Bridge, AnOriginAddedForTheConfiguredServerIsTrusted) {
  AppState state;
  CapturingLineSink out;
  CommandDispatcher dispatcher(state, out);
  RecordingHost host;
  TrustedOrigins trusted(kFeedbackServerPort);
  // The origin is added before the bridge is built from the list. It has no path, yet a page below
  // it is trusted.
  trusted.add("http://127.0.0.1:9000");
  Bridge bridge(dispatcher, trusted, host, kToken);
  bridge.page_committed("http://127.0.0.1:9000/index.html");
  EXPECT_TRUE(bridge.page_trusted());
}

TEST(Bridge, TrustedCallsWithBadArgumentsAreRefusedWithTheReason) {
  struct Case {
    const char* kind;
    const char* payload;  // JSON
    const char* error;
  };
  // The javascript row uses the delimiter j because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  const Case cases[] = {
      {"invoke", R"({"command":5})", "invoke: the command must be a string"},
      {"invoke", R"({"args":{}})", "invoke: the command must be a string"},
      {"invoke", "null", "invoke: the command must be a string"},
      {"invoke", R"(["get_web_url"])", "invoke: the command must be a string"},
      {"invoke", R"({"command":"set_web_url","args":{}})", "set_web_url: missing argument \"url\" (a string)"},
      {"invoke", R"({"command":"set_web_url","args":[1]})", "set_web_url: arguments must be a JSON object"},
      {"invoke", R"({"command":"eval","args":null})", "unknown command \"eval\""},
      {"open", "null", "openExternal: the address must be a string"},
      {"open", R"({"url":5})", "openExternal: the address must be a string"},
      {"open", R"j({"url":"javascript:alert(1)"})j", "only http, https, mailto and tel addresses open outside"},
      {"open", R"({"url":"file:///etc/passwd"})", "only http, https, mailto and tel addresses open outside"},
      {"open", R"({"url":"/relative"})", "only http, https, mailto and tel addresses open outside"},
      {"open", R"({"url":"quillmere://app/index.html"})", "only http, https, mailto and tel addresses open outside"},
      {"evaluate", "null", "unknown bridge call \"evaluate\""},
      {"", "null", "unknown bridge call \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload);
    Fixture f(kOwnPage);
    // The expected text is searched for within the error rather than compared whole, so a row may
    // give just the telling part. The payload is parsed first, which means that a row must hold
    // valid JSON.
    EXPECT_NE(error_of(f.send(message(kToken, c.kind, json::parse(c.payload)))).find(c.error), std::string::npos);
    EXPECT_TRUE(f.nothing_happened());
  }
}

TEST(Bridge, RoutesEachKindOfCall) {
  Fixture f(kServerPage);
  // The payload has no args member, which is fine for a command that takes none. The value is the
  // empty address of a default AppState.
  auto url = f.send(message(kToken, "invoke", json::parse(R"({"command":"get_web_url"})")));
  EXPECT_EQ(url.at("value"), json::value(""));
  auto mode =
      f.send(message(kToken, "invoke", json::parse(R"({"command":"set_desktop_mode","args":{"enabled":true}})")));
  EXPECT_EQ(mode.at("value"), json::value(nullptr));
  EXPECT_EQ(f.out.lines, std::vector<std::string>{"設置桌面模式: true"});

  // The scheme is matched without regard to case, and the host receives the address exactly as it
  // was sent.
  EXPECT_TRUE(
      f.send(message(kToken, "open", json::parse(R"({"url":"HTTPS://example.com/a?b=1"})"))).at("ok").as_bool());
  EXPECT_TRUE(
      f.send(message(kToken, "open", json::parse(R"({"url":"mailto:someone@example.com"})"))).at("ok").as_bool());
  EXPECT_EQ(f.host.launched, (std::vector<std::string>{"HTTPS://example.com/a?b=1", "mailto:someone@example.com"}));

  EXPECT_EQ(f.send(message(kToken, "present", nullptr)).at("value"), json::value(nullptr));
  // Checked before close is sent, so that a mix-up between the two calls would show.
  EXPECT_EQ(f.host.presents, 1);
  EXPECT_EQ(f.host.closes, 0);
  EXPECT_EQ(f.send(message(kToken, "close", nullptr)).at("value"), json::value(nullptr));
  EXPECT_EQ(f.host.closes, 1);
}

TEST(Bridge, TheClipboardsImageIsAnsweredWhenTheBackendHasIt) {
  Fixture f(kOwnPage);
  // From here on receive is called directly, because send expects its reply before returning.
  f.host.hold_clipboard = true;
  std::vector<std::string> answers;
  f.bridge.receive(message(kToken, "clipboard-image", nullptr),
                   [&](const std::string& text) { answers.push_back(text); });
  EXPECT_TRUE(answers.empty());  // the clipboard answers from a later turn of the event loop
  ASSERT_TRUE(f.host.held);
  // Calling the kept callback plays the part of the clipboard delivering its image. The bridge
  // wraps the value in an object with ok set to true.
  f.host.held(json::value(json::object{{"name", "image.png"}, {"size", 3}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(answers[0]), json::parse(R"({"ok":true,"value":{"name":"image.png","size":3}})"));

  // The second request replaces the callback kept from the first. This time it is given an error,
  // whose message must reach the page unchanged.
  f.bridge.receive(message(kToken, "clipboard-image", nullptr),
                   [&](const std::string& text) { answers.push_back(text); });
  f.host.held(err("the clipboard's image could not be converted to PNG: bad data"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(error_of(json::parse(answers[1]).as_object()),
            "the clipboard's image could not be converted to PNG: bad data");
}

TEST(Bridge, DroppedFilesComeFromTheBackend) {
  Fixture f(kServerPage);
  auto answer = f.send(message(kToken, "dropped-files", nullptr));
  EXPECT_EQ(answer.at("value"), json::parse(R"([{"name":"a.png"}])"));
  EXPECT_EQ(f.host.drops_taken, 1);
}

TEST(Bridge, ALaunchThatFailsIsReportedToThePage) {
  Fixture f(kOwnPage);
  f.host.launch_fails = true;
  auto answer = f.send(message(kToken, "open", json::parse(R"({"url":"tel:+886212345678"})")));
  // The error joins the address and the host's reason, so the page can tell which launch failed.
  EXPECT_EQ(error_of(answer), "openExternal: tel:+886212345678 could not be opened: no application for it");
}

TEST(Bridge, AMessageThatIsNotTextIsRefused) {
  Fixture f(kOwnPage);
  std::optional<std::string> answer;
  // There is no text to look for a token in, so the reply is the same as for a message without
  // one.
  f.bridge.refuse_unreadable([&](const std::string& text) { answer = text; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(json::parse(*answer).as_object()), "refused: not sent through window.__QUILLMERE__");
}

TEST(BridgeScript, CarriesItsOwnBridgesTokenAndNoPlaceholder) {
  AppState state;
  CapturingLineSink out;
  CommandDispatcher dispatcher(state, out);
  RecordingHost host;
  // Both bridges are built without a token argument, so they have to make their own, and the two
  // must differ.
  Bridge first(dispatcher, TrustedOrigins(kFeedbackServerPort), host);
  Bridge second(dispatcher, TrustedOrigins(kFeedbackServerPort), host);
  EXPECT_GE(first.token().size(), 16u);
  EXPECT_NE(first.token(), second.token());
  const std::string script = first.script();
  // The script must hold its own bridge's token in place of the placeholder, and nothing of the
  // other bridge's. A script with a foreign token would have its messages refused.
  EXPECT_NE(script.find("var token = '" + first.token() + "';"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  EXPECT_EQ(script.find(second.token()), std::string::npos);
  // The page reaches the handler the backend registers under this name.
  EXPECT_NE(script.find("handlers." + std::string(kBridgeHandler)), std::string::npos);
  // Each kind the bridge routes is one the script sends.
  for (const char* kind : {"'invoke'", "'close'", "'present'", "'open'", "'clipboard-image'", "'dropped-files'"})
    EXPECT_NE(script.find(kind), std::string::npos) << kind;
  EXPECT_NE(std::string(trace_script()).find("messageHandlers." + std::string(kTraceHandler)), std::string::npos);
}
