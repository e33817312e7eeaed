/*
 * Runs the command dispatcher on JSON argument text and compares the result or error, along with
 * the lines sent to the sink. The setters only print what they were asked to set, while the
 * getters answer from the AppState given to the dispatcher; the last two tests pin down that
 * split. Calls with bad arguments must fail before they print.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

using namespace quillmere::shell;
namespace json = boost::json;

namespace {

// One row of the table. A non-null result marks a call that should succeed, and error_part is then
// not read; with a null result it must be set, since it is searched for in the message.
struct Case {
  const char* command;
  const char* args;                // JSON text ("" = no arguments)
  const char* result;              // expected JSON result, or nullptr when an error is expected
  const char* error_part;          // part of the error message
  std::vector<std::string> lines;  // expected stdout lines
};

}  // namespace

TEST(CommandDispatcher, GoodAndBadCallsTable) {
  // Empty argument text, {} and null all count as no arguments, and unknown members are ignored. A
  // string, an array or broken JSON is refused, even for a command that takes no arguments. Types
  // are not converted: neither 1 nor "true" passes for a boolean.
  const Case cases[] = {
      {"get_web_url", "", "\"\"", nullptr, {}},
      {"get_web_url", "{}", "\"\"", nullptr, {}},
      {"get_web_url", "{\"extra\":1}", "\"\"", nullptr, {}},
      {"is_desktop_mode", "null", "false", nullptr, {}},
      {"set_web_url",
       "{\"url\":\"http://127.0.0.1:8765/\"}",
       "null",
       nullptr,
       {"設置 Web URL: http://127.0.0.1:8765/"}},
      {"set_web_url", "{\"url\":\"\"}", "null", nullptr, {"設置 Web URL: "}},
      {"set_web_url",
       "{\"url\":\"http://例子.台灣/?q=回饋\"}",
       "null",
       nullptr,
       {"設置 Web URL: http://例子.台灣/?q=回饋"}},
      {"set_desktop_mode", "{\"enabled\":true}", "null", nullptr, {"設置桌面模式: true"}},
      {"set_desktop_mode", "{\"enabled\":false}", "null", nullptr, {"設置桌面模式: false"}},
      // bad arguments: rejected before the body runs, nothing on stdout
      {"set_web_url", "{}", nullptr, "missing argument \"url\"", {}},
      {"set_web_url", "", nullptr, "missing argument \"url\"", {}},
      {"set_web_url", "{\"URL\":\"x\"}", nullptr, "missing argument \"url\"", {}},
      {"set_web_url", "{\"url\":5}", nullptr, "\"url\" must be a string, not a number", {}},
      {"set_web_url", "{\"url\":null}", nullptr, "must be a string, not null", {}},
      {"set_web_url", "{\"url\":[\"x\"]}", nullptr, "must be a string, not an array", {}},
      {"set_web_url", "[\"http://x\"]", nullptr, "arguments must be a JSON object", {}},
      {"set_web_url", "{\"url\":", nullptr, "not valid JSON", {}},
      {"set_desktop_mode", "{}", nullptr, "missing argument \"enabled\"", {}},
      {"set_desktop_mode", "{\"enabled\":\"true\"}", nullptr, "\"enabled\" must be a boolean, not a string", {}},
      {"set_desktop_mode", "{\"enabled\":1}", nullptr, "must be a boolean, not a number", {}},
      {"is_desktop_mode", "\"x\"", nullptr, "arguments must be a JSON object", {}},
      // names match exactly
      {"Get_Web_Url", "", nullptr, "unknown command \"Get_Web_Url\"", {}},
      {"get_web_url ", "", nullptr, "unknown command", {}},
      {"", "", nullptr, "unknown command", {}},
      {"close", "", nullptr, "unknown command", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A fresh state and sink for this row, so the captured lines come from this call alone.
    AppState state;
    CapturingLineSink out;
    CommandDispatcher dispatcher(state, out);
    auto result = dispatcher.invoke_json(c.command, c.args);
    if (c.result) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      // Both sides are compared as JSON values, so the row's text "\"\"" stands for an empty
      // string and "null" for a command that returns nothing.
      EXPECT_EQ(result.value(), json::parse(c.result));
    } else {
      // The streamed value is evaluated only when the assertion fails, that is, when there is a
      // value to read.
      ASSERT_FALSE(result.ok()) << json::serialize(result.value());
      EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
    }
    // Compared for failing calls too, where the empty list proves that nothing was announced.
    EXPECT_EQ(out.lines, c.lines);
  }
}

TEST(CommandDispatcher, SettersAnnounceButNeverChangeTheState) {
  AppState state;
  CapturingLineSink out;
  CommandDispatcher dispatcher(state, out);
  ASSERT_TRUE(dispatcher.invoke_json("set_web_url", R"({"url":"http://127.0.0.1:9999/"})").ok());
  ASSERT_TRUE(dispatcher.invoke_json("set_desktop_mode", R"({"enabled":true})").ok());
  // The getters are called on the same dispatcher after both setters, so a stored value would show
  // up here. They still give the defaults, an empty address and false, and the sink holds just the
  // two announcements.
  auto url = dispatcher.invoke_json("get_web_url", "");
  auto mode = dispatcher.invoke_json("is_desktop_mode", "");
  ASSERT_TRUE(url.ok() && mode.ok());
  EXPECT_EQ(url.value(), json::value(""));
  EXPECT_EQ(mode.value(), json::value(false));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"設置 Web URL: http://127.0.0.1:9999/", "設置桌面模式: true"}));
}

TEST(CommandDispatcher, AnswersFromTheRegisteredState) {
  // A state with neither default value, so that a getter returning a constant could not pass. The
  // state is const, which the dispatcher accepts.
  const AppState state{.web_url = "http://127.0.0.1:8765/", .desktop_mode = true};
  CapturingLineSink out;
  CommandDispatcher dispatcher(state, out);
  EXPECT_EQ(dispatcher.invoke_json("get_web_url", "").value(), json::value("http://127.0.0.1:8765/"));
  EXPECT_EQ(dispatcher.invoke_json("is_desktop_mode", "").value(), json::value(true));
}
