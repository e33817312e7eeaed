#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "channel/hub.hpp"
#include "channel/submission.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

TEST(Base64, AcceptsStandardBase64Only) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"QUJD", true},    {"QUI=", true},  {"QQ==", true},    {"QUI", true},   {"QQ", true},
      {"", false},       {"Q", false},    {"QUJD=", false},  {"Q===", false}, {"QU JD", false},
      {"QUJD\n", false}, {"QU*D", false}, {"QUJD-_", false}, {"=QUJ", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(channel::is_base64(text), valid) << "`" << text << "`";
}

TEST(Submission, ChecksImagesAndMovesTheirData) {
  struct Case {
    const char* name;
    std::string message;
    std::string error;  // part of the expected error, empty when accepted
  };
  const std::string png = kPng;
  const std::vector<Case> cases = {
      {"text only", R"({"feedback":"ok"})", ""},
      {"empty text, no images", R"({"feedback":""})", ""},
      {"png", R"({"feedback":"","images":[{"name":"a.png","type":"image/png","data":")" + png + R"("}]})", ""},
      {"type sniffed", R"({"images":[{"name":"a","data":")" + png + R"("}]})", ""},
      {"data URL", R"({"images":[{"data":"data:image/png;base64,)" + png + R"("}]})", ""},
      {"feedback not text", R"({"feedback":5})", "must be a text"},
      {"images not a list", R"({"images":{}})", "list of image records"},
      {"image not a record", R"({"images":[3]})", "not an image record"},
      {"no data", R"({"images":[{"name":"a.png","type":"image/png"}]})", "no base64 `data`"},
      {"bad base64", R"({"images":[{"type":"image/png","data":"@@@@"}]})", "not valid base64"},
      {"unknown bytes", R"({"images":[{"data":"AAAAAAAA"}]})", "not a known image format"},
      {"bad data URL", R"({"images":[{"data":"data:image/png,abc"}]})", "not base64"},
  };
  for (const auto& c : cases) {
    json::object message = json::parse(c.message).as_object();
    auto result = channel::parse_submission(message);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      for (const auto& image : result->images) {
        EXPECT_EQ(image.at("type"), "image/png") << c.name;
        EXPECT_EQ(image.at("data"), png.c_str()) << c.name;
        EXPECT_EQ(image.at("size"), 70) << c.name;
      }
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
    }
  }
}

class FakePage : public channel::PageLink {
 public:
  void send(channel::Frame frame) override { frames.push_back(json::parse(*frame).as_object()); }
  void close(unsigned short code, std::string_view) override { closed_with = code; }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& f : frames) out.emplace_back(f.at("type").as_string());
    return out;
  }
  std::vector<json::object> frames;
  std::optional<unsigned short> closed_with;
};

struct HubFixture : ::testing::Test {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  commands::Runner runner{io, commands::Limits{}};
  channel::Hub hub{io, registry, runner};
  std::shared_ptr<FakePage> a = std::make_shared<FakePage>();
  std::shared_ptr<FakePage> b = std::make_shared<FakePage>();
  std::uint64_t id_a = 0, id_b = 0;

  void SetUp() override {
    registry.set_events({.opened = [this](const sessions::Session& s) { hub.announce_new(s); },
                         .changed = [this](const sessions::Session& s) { hub.announce_change(s); },
                         .shown = [this](const sessions::Session& s) { hub.announce_shown(s); }});
    id_a = hub.attach(a);
    id_b = hub.attach(b);
  }
};

// Found by fuzzing: a short image (its base64 stored inside the record) with
// neither type nor name; adding those keys moved the data under the size count.
TEST(Submission, AShortImageWithoutTypeOrNameIsMeasuredWhole) {
  json::object message = json::parse(R"({"images":[{"data":"/9j/4AAQSkY="}]})").as_object();
  auto result = channel::parse_submission(message);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& image = result->images.at(0).as_object();
  EXPECT_EQ(image.at("type"), "image/jpeg");
  EXPECT_EQ(image.at("name"), "image 1");
  EXPECT_EQ(image.at("size"), 8);
}

TEST_F(HubFixture, GreetsPagesAndKeepsThemWithoutASession) {
  EXPECT_EQ(a->types(), (std::vector<std::string>{"connection_established", "inbox_update"}))
      << "a page is greeted with the waiting questions";
  EXPECT_EQ(a->frames.back().at("questions"), boost::json::array{});
  hub.receive(id_a, R"({"type":"get_status"})");
  EXPECT_EQ(a->frames.back().at("status_info").at("status"), "no_session");
  EXPECT_FALSE(a->closed_with.has_value()) << "a page without a session is not closed";
}

TEST_F(HubFixture, APageChoosesAWaitingQuestionAndRepliesNamingNoneAreRefused) {
  std::vector<std::string> answered;
  auto waiter = [&](sessions::End, sessions::Reply* r) { answered.push_back(r ? r->text : "none"); };
  registry.open("one", "/one", 0ms, waiter);
  std::string second = registry.open("two", "/two", 0ms, waiter).id;
  a->frames.clear();
  hub.receive(id_a, R"({"type":"show_session","session_id":")" + second + R"("})");
  EXPECT_EQ(registry.current()->id, second);
  ASSERT_FALSE(a->frames.empty());
  EXPECT_EQ(a->frames.back().at("action"), "session_shown");
  EXPECT_EQ(b->frames.back().at("session_info").at("session_id"), second.c_str()) << "every page follows";

  hub.receive(id_a, R"({"type":"submit_feedback","feedback":"lost?","session_id":"not-a-question"})");
  EXPECT_EQ(a->frames.back().at("messageCode"), "session.notWaiting");
  hub.receive(id_a, R"({"type":"show_session","session_id":"not-a-question"})");
  EXPECT_EQ(a->frames.back().at("messageCode"), "session.notWaiting");
  EXPECT_TRUE(answered.empty()) << "nothing reached any assistant";
}

// Every message that answers or ends a question acts on the question it names;
// one that names none (an older page) acts on the question the pages were last
// told of, never on one that came up in the meantime.
TEST_F(HubFixture, PageMessagesActOnTheQuestionTheyNameOrWereLastShown) {
  std::map<std::string, std::string> got;  // project → what its assistant was handed
  auto waiter = [&](std::string project) {
    return [&got, project](sessions::End end, sessions::Reply* r) {
      got[project] = r ? r->text : std::string(sessions::end_text(end));
    };
  };
  std::string x = registry.open("asked by X", "/x", 0ms, waiter("/x")).id;
  std::string y = registry.open("asked by Y", "/y", 0ms, waiter("/y")).id;

  // X's question times out; Y's is now the one shown, though the pages have not been told yet.
  ASSERT_TRUE(registry.end(x, sessions::status::timeout, sessions::End::timed_out));
  ASSERT_EQ(registry.current()->id, y);
  hub.receive(id_a, R"({"type":"submit_feedback","feedback":"typed for X"})");
  EXPECT_EQ(a->frames.back().at("messageCode"), "session.notWaiting");
  hub.receive(id_a, R"({"type":"submit_feedback","feedback":"typed for X","session_id":")" + x + R"("})");
  EXPECT_EQ(a->frames.back().at("messageCode"), "session.notWaiting");
  hub.receive(id_a, R"({"type":"user_timeout","session_id":")" + x + R"("})");
  EXPECT_FALSE(got.contains("/y")) << "Y's assistant was handed " << got["/y"];

  // Once the pages hear of Y, an unnamed reply is Y's; a second page's reply to Y is refused.
  io.run();
  hub.receive(id_a, R"({"type":"submit_feedback","feedback":"for Y","session_id":")" + y + R"("})");
  EXPECT_EQ(got["/y"], "for Y");
  hub.receive(id_b, R"({"type":"submit_feedback","feedback":"mine too","session_id":")" + y + R"("})");
  EXPECT_EQ(b->frames.back().at("messageCode"), "session.answeredElsewhere");
  EXPECT_EQ(b->frames.back().at("params").at("session_id"), y.c_str());
  EXPECT_EQ(got["/y"], "for Y") << "nothing is delivered twice";
}

TEST_F(HubFixture, TheIdleTimeOutEndsTheQuestionItCountedFor) {
  std::map<std::string, std::string> got;
  auto waiter = [&](std::string project) {
    return [&got, project](sessions::End end, sessions::Reply*) { got[project] = sessions::end_text(end); };
  };
  std::string x = registry.open("asked by X", "/x", 0ms, waiter("/x")).id;
  std::string y = registry.open("asked by Y", "/y", 0ms, waiter("/y")).id;
  hub.receive(id_a, R"({"type":"show_session","session_id":")" + y + R"("})");  // Y is shown now
  hub.receive(id_a, R"({"type":"user_timeout","session_id":")" + x + R"("})");
  EXPECT_TRUE(got.contains("/x"));
  EXPECT_FALSE(got.contains("/y")) << "the question shown is not the one the page counted for";
}

TEST_F(HubFixture, ReplyRoundTrip) {
  std::string delivered;
  registry.open("s", "/tmp", 0ms, [&](sessions::End, sessions::Reply* r) { delivered = r ? r->text : "none"; });
  EXPECT_EQ(a->frames.back().at("type"), "session_updated");
  EXPECT_EQ(b->frames.back().at("action"), "new_session_created");
  a->frames.clear();
  b->frames.clear();

  hub.receive(id_a, R"({"type":"submit_feedback","feedback":"yes","images":[],"settings":{}})");
  EXPECT_EQ(delivered, "yes");
  EXPECT_EQ(a->types(), std::vector<std::string>{"feedback_received"}) << "no status update chasing the ack";
  EXPECT_EQ(b->types(), std::vector<std::string>{"status_update"});
  EXPECT_EQ(b->frames.back().at("status_info").at("status"), "feedback_submitted");

  hub.receive(id_b, R"({"type":"submit_feedback","feedback":"me too"})");
  EXPECT_EQ(b->frames.back().at("type"), "error");
  EXPECT_EQ(delivered, "yes");
}

TEST_F(HubFixture, AReplyFromNoPageIsHandedOverAndEveryPageHearsOfIt) {
  std::string delivered;
  std::string id =
      registry.open("s", "/tmp", 0ms, [&](sessions::End, sessions::Reply* r) { delivered = r ? r->text : "none"; }).id;
  a->frames.clear();
  b->frames.clear();
  EXPECT_EQ(hub.hand_over(sessions::Reply{"from the view", {}, {}, id}), sessions::Registry::SubmitResult::accepted);
  EXPECT_EQ(delivered, "from the view");
  for (const auto& page : {a, b}) {
    EXPECT_EQ(page->types(), std::vector<std::string>{"status_update"}) << "no page replied, so none is acknowledged";
    EXPECT_EQ(page->frames.back().at("status_info").at("status"), "feedback_submitted");
  }
  EXPECT_EQ(hub.hand_over(sessions::Reply{"again", {}, {}, id}), sessions::Registry::SubmitResult::already_answered);
  EXPECT_EQ(delivered, "from the view");
}

TEST_F(HubFixture, BadFramesGetAnErrorAndChangeNothing) {
  std::optional<sessions::End> ended;
  registry.open("s", "/tmp", 0ms, [&](sessions::End e, sessions::Reply*) { ended = e; });
  for (const char* frame :
       {"", "nope", "[]", "42", R"({"type":7})", R"({"kind":"x"})",
        R"({"type":"submit_feedback","images":[{"data":"%%%"}]})", R"({"type":"update_timeout_settings"})"}) {
    a->frames.clear();
    hub.receive(id_a, frame);
    ASSERT_EQ(a->frames.size(), 1u) << frame;
    EXPECT_EQ(a->frames[0].at("type"), "error") << frame;
  }
  hub.receive(id_a, R"({"type":"brand_new_message"})");
  EXPECT_FALSE(ended.has_value());
  EXPECT_EQ(registry.current()->status, sessions::status::waiting);
}

TEST_F(HubFixture, HeartbeatTimeoutSettingsAndUserTimeout) {
  std::optional<sessions::End> ended;
  registry.open("s", "/tmp", 0ms, [&](sessions::End e, sessions::Reply*) { ended = e; });
  hub.receive(id_a, R"({"type":"heartbeat","tabId":null,"timestamp":99})");
  EXPECT_EQ(a->frames.back().at("type"), "heartbeat_response");
  EXPECT_EQ(a->frames.back().at("timestamp"), 99);

  a->frames.clear();
  hub.receive(id_a, R"({"type":"update_timeout_settings","settings":{"enabled":true,"seconds":900}})");
  EXPECT_TRUE(a->frames.empty());
  EXPECT_EQ(b->frames.back().at("settings").at("seconds"), 900);

  hub.receive(id_a, R"({"type":"user_timeout","timestamp":1})");
  EXPECT_EQ(ended, sessions::End::user_timeout);
  EXPECT_EQ(b->frames.back().at("status_info").at("status"), "timeout");
}

TEST_F(HubFixture, ShutdownAsksWindowsToCloseAndClosesSockets) {
  hub.shut_down("bye");
  EXPECT_EQ(a->frames.back().at("type"), "desktop_close_request");
  EXPECT_EQ(a->closed_with, 1001);
  EXPECT_EQ(b->closed_with, 1001);
  EXPECT_EQ(hub.page_count(), 0u);
}

}  // namespace
