// The inbox as the pages hear of it: the whole list once, then only what changed.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <map>

#include "channel/hub.hpp"
#include "channel/inbox_changes.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> ids(const std::vector<const sessions::Session*>& sessions) {
  std::vector<std::string> out;
  for (const auto* s : sessions) out.push_back(s->id);
  return out;
}

TEST(InboxMirror, TellsWhatCameWentAndChangedSinceTheListLastSeen) {
  std::map<std::string, sessions::Session> made;
  for (const char* id : {"a", "b", "c", "d"}) {
    made[id].id = id;
    made[id].summary = std::string(64, *id);
  }
  auto list = [&](std::vector<std::string> order) {
    std::vector<const sessions::Session*> out;
    for (const auto& id : order) out.push_back(&made.at(id));
    return out;
  };
  struct Step {
    const char* what;
    std::vector<std::string> waiting;
    std::function<void()> before = [] {};
    std::vector<std::string> added = {}, removed = {}, updated = {};
    bool reordered = false;
  };
  const std::vector<Step> steps = {
      {"the first list: all of it is new", {"a", "b"}, [] {}, {"a", "b"}},
      {"nothing changed", {"a", "b"}},
      {"one asked", {"a", "b", "c"}, [] {}, {"c"}},
      {"one answered in the middle", {"a", "c"}, [] {}, {}, {"b"}},
      {"the call of one let go", {"a", "c"}, [&] { made["c"].awaited = false; }, {}, {}, {"c"}},
      {"one went and one came at once", {"c", "d"}, [] {}, {"d"}, {"a"}},
      {"the two swapped places", {"d", "c"}, [] {}, {}, {}, {}, true},
      {"a new one not at the end", {"a", "d", "c"}, [] {}, {}, {}, {}, true},
      {"all gone", {}, [] {}, {}, {"a", "d", "c"}},
  };
  channel::InboxMirror mirror;
  for (const auto& step : steps) {
    step.before();
    auto change = mirror.catch_up(list(step.waiting));
    EXPECT_EQ(change.reordered, step.reordered) << step.what;
    if (step.reordered) continue;
    EXPECT_EQ(ids(change.added), step.added) << step.what;
    EXPECT_EQ(change.removed, step.removed) << step.what;
    EXPECT_EQ(ids(change.updated), step.updated) << step.what;
    EXPECT_EQ(change.empty(), step.added.empty() && step.removed.empty() && step.updated.empty()) << step.what;
  }
}

// A page that keeps the frames as sent, to see which ones are shared.
class RecordingPage : public channel::PageLink {
 public:
  void send(channel::Frame frame) override { frames.push_back(std::move(frame)); }
  void close(unsigned short, std::string_view) override {}
  // The inbox frames it got, parsed.
  std::vector<json::object> inbox() const {
    std::vector<json::object> out;
    for (const auto& f : frames) {
      auto message = json::parse(*f).as_object();
      if (message.at("type") == "inbox_update" || message.at("type") == "inbox_changed") out.push_back(message);
    }
    return out;
  }
  std::vector<channel::Frame> frames;
};

struct InboxHub : ::testing::Test {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  commands::Runner runner{io, commands::Limits{}};
  channel::Hub hub{io, registry, runner};
  std::vector<std::string> answers;

  void SetUp() override {
    registry.set_events({.queued = [this](const sessions::Session& s) { hub.announce_queued(s); },
                         .inbox = [this] { hub.announce_inbox(); }});
  }
  std::string ask(const std::string& summary) {
    return registry
        .open(summary, "/work/" + summary.substr(0, 3), 0ms,
              [this](sessions::End, sessions::Reply* r) { answers.push_back(r ? r->text : "none"); })
        .id;
  }
  std::shared_ptr<RecordingPage> connect(bool follows) {
    auto page = std::make_shared<RecordingPage>();
    auto id = hub.attach(page);
    if (follows) hub.receive(id, R"({"type":"follow_inbox"})");
    return page;
  }
};

TEST_F(InboxHub, AFollowingPageGetsEachSummaryOnceAndThenOnlyWhatChanged) {
  std::string first = ask("one " + std::string(1000, '1'));
  auto follower = connect(true);
  auto other = connect(true);
  auto old_page = connect(false);
  std::string second = ask("two " + std::string(1000, '2'));
  std::string third = ask("three " + std::string(1000, '3'));
  ASSERT_TRUE(registry.let_go(second));
  sessions::Reply reply;
  reply.text = "for one";
  ASSERT_EQ(registry.submit(std::move(reply)), sessions::Registry::SubmitResult::accepted);

  auto heard = follower->inbox();
  ASSERT_EQ(heard.size(), 5u) << "the whole list, two questions asked, a call let go, an answer";
  EXPECT_EQ(heard[0].at("type"), "inbox_update");
  EXPECT_EQ(heard[0].at("questions").as_array().size(), 1u);
  EXPECT_EQ(heard[1].at("type"), "inbox_changed");
  EXPECT_EQ(heard[1].at("added").at(0).at("session_id"), second.c_str());
  EXPECT_EQ(heard[1].at("added").at(0).at("summary"), ("two " + std::string(1000, '2')).c_str());
  EXPECT_EQ(heard[2].at("added").at(0).at("session_id"), third.c_str());
  EXPECT_EQ(heard[3].at("updated"), (json::array{{{"session_id", second},
                                                  {"project_directory", "/work/two"},
                                                  {"asked_by", ""},
                                                  {"asked_at", heard[1].at("added").at(0).at("asked_at")},
                                                  {"awaited", false}}}))
      << "a change to a record comes without its summary";
  EXPECT_EQ(heard[4].at("removed"), (json::array{first.c_str()}));
  EXPECT_EQ(heard[4].at("added"), json::array{});
  // Neither the inbox nor the news of a question queued repeats a summary.
  std::string all;
  for (const auto& f : follower->frames) all += *f;
  EXPECT_NE(all.find("question_queued"), std::string::npos);
  for (char digit : {'1', '2', '3'}) {
    std::string summary(1000, digit);
    auto at = all.find(summary);
    ASSERT_NE(at, std::string::npos) << digit;
    EXPECT_EQ(all.find(summary, at + 1), std::string::npos) << "summary " << digit << " reached the page twice";
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"for one"}));

  // The other follower got the very same frames: each change was serialised once.
  ASSERT_EQ(other->frames.size(), follower->frames.size());
  for (std::size_t i = 1; i < follower->frames.size(); ++i) {
    if (json::parse(*follower->frames[i]).at("type") == "inbox_changed") {
      EXPECT_EQ(other->frames[i], follower->frames[i]) << "frame " << i;
    }
  }

  // The page that does not follow still gets the whole list after each change, as before.
  auto lists = old_page->inbox();
  ASSERT_EQ(lists.size(), 5u);
  for (const auto& list : lists) EXPECT_EQ(list.at("type"), "inbox_update");
  std::vector<std::string> last;
  for (const auto& q : lists.back().at("questions").as_array()) last.emplace_back(q.at("session_id").as_string());
  EXPECT_EQ(last, (std::vector<std::string>{second, third}));
}

TEST_F(InboxHub, PagesThatConnectWhileTheWholeListIsQueuedShareIt) {
  ask("one");
  ask("two");
  auto a = connect(false);
  auto b = connect(false);
  ASSERT_EQ(a->frames.size(), 2u);
  EXPECT_EQ(a->frames[1], b->frames[1]) << "one whole list, serialised once, for both pages";
  ask("three");
  auto c = connect(false);
  EXPECT_NE(c->frames[1], a->frames[1]) << "after a change the whole list is made again";
  EXPECT_EQ(json::parse(*c->frames[1]).at("questions").as_array().size(), 3u);
  EXPECT_EQ(c->frames[1], a->frames.back()) << "the whole list sent on the change is the one the new page gets";
}

}  // namespace
