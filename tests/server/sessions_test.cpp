#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "limits.hpp"
#include "sessions/registry.hpp"

using namespace quillmere::sessions;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  std::optional<End> end;
  std::string text;
};

Registry::Waiter record(Outcome& outcome) {
  return [&outcome](End end, Reply* reply) {
    outcome.end = end;
    if (reply) outcome.text = reply->text;
  };
}

TEST(Registry, ReplyGoesToTheWaiterOnceAndLateRepliesAreKept) {
  boost::asio::io_context io;
  Registry registry(io);
  std::vector<std::string> opened;
  registry.set_events({.opened = [&](const Session& s) { opened.push_back(s.id); }});

  EXPECT_EQ(registry.submit(Reply{"nobody asked", {}, {}, {}}), Registry::SubmitResult::no_session);

  Outcome outcome;
  const auto& session = registry.open("summary", "/tmp/p", 0ms, record(outcome));
  ASSERT_EQ(opened, std::vector<std::string>{session.id});
  EXPECT_EQ(session.status, status::waiting);

  EXPECT_EQ(registry.submit(Reply{"first", {}, {}, {}}), Registry::SubmitResult::accepted);
  EXPECT_EQ(outcome.end, End::replied);
  EXPECT_EQ(outcome.text, "first");
  EXPECT_EQ(registry.current()->status, status::feedback_submitted);

  outcome = {};
  EXPECT_EQ(registry.submit(Reply{"second", {}, {}, {}}), Registry::SubmitResult::already_answered);
  EXPECT_FALSE(outcome.end.has_value()) << "the waiter hears only once";
  ASSERT_EQ(registry.current()->late_replies.size(), 1u);
  EXPECT_EQ(registry.current()->late_replies[0].at("content"), "second");
}

TEST(Registry, TimeOutEndsTheSessionAndTellsThePages) {
  boost::asio::io_context io;
  Registry registry(io);
  std::vector<std::string> changed;
  registry.set_events({.changed = [&](const Session& s) { changed.push_back(s.status); }});
  Outcome outcome;
  registry.open("s", "/tmp", 50ms, record(outcome));
  // Until the session ends; the limit is only a safety net on a loaded machine.
  for (auto give_up = std::chrono::steady_clock::now() + 30s;
       !outcome.end && std::chrono::steady_clock::now() < give_up; io.restart()) {
    io.run_for(20ms);
  }
  EXPECT_EQ(outcome.end, End::timed_out);
  EXPECT_EQ(registry.current()->status, status::timeout);
  EXPECT_EQ(changed, std::vector<std::string>{"timeout"});
  EXPECT_EQ(registry.submit(Reply{"too late", {}, {}, {}}), Registry::SubmitResult::already_answered);
}

TEST(Registry, QuestionsWaitSideBySideAndTheNextComesUpAfterAReply) {
  boost::asio::io_context io;
  Registry registry(io);
  std::vector<std::string> opened, queued;
  int inbox_changes = 0;
  std::vector<std::string> shown;
  registry.set_events({.opened = [&](const Session& s) { opened.push_back(s.id); },
                       .queued = [&](const Session& s) { queued.push_back(s.id); },
                       .shown = [&](const Session& s) { shown.push_back(s.id); },
                       .inbox = [&] { ++inbox_changes; }});
  Outcome first, second, third;
  std::string one = registry.open("one", "/a", 0ms, record(first), "alpha").id;
  std::string two = registry.open("two", "/b", 0ms, record(second), "beta").id;
  std::string three = registry.open("three", "/c", 0ms, record(third)).id;
  EXPECT_FALSE(first.end.has_value()) << "no call ends another's";
  EXPECT_EQ(opened, std::vector<std::string>{one});
  EXPECT_EQ(queued, (std::vector<std::string>{two, three}));
  EXPECT_EQ(registry.current()->id, one);
  ASSERT_EQ(registry.waiting_questions().size(), 3u);
  EXPECT_EQ(registry.waiting_questions()[1]->asked_by, "beta");

  // Answering one from the list reaches only its caller and leaves the one shown in place.
  EXPECT_EQ(registry.submit(Reply{"for three", {}, {}, {}}, three), Registry::SubmitResult::accepted);
  EXPECT_EQ(third.text, "for three");
  EXPECT_FALSE(first.end.has_value());
  EXPECT_EQ(registry.current()->id, one);
  EXPECT_EQ(registry.finished().at(0).id, three);
  EXPECT_EQ(registry.submit(Reply{"again", {}, {}, {}}, three), Registry::SubmitResult::already_answered)
      << "a second answer to an answered question is told apart from one to a question that ended unanswered";
  EXPECT_EQ(registry.submit(Reply{"nobody", {}, {}, {}}, "no-such-id"), Registry::SubmitResult::not_waiting);

  // Answering the one shown brings up the next waiting question by itself.
  EXPECT_EQ(registry.submit(Reply{"for one", {}, {}, {}}), Registry::SubmitResult::accepted);
  EXPECT_EQ(first.text, "for one");
  EXPECT_TRUE(shown.empty()) << "the reply's acknowledgement goes out before the next question comes up";
  io.run();
  EXPECT_EQ(shown, std::vector<std::string>{two}) << "already announced: shown, not opened again";
  EXPECT_EQ(registry.current()->id, two);
  EXPECT_EQ(registry.waiting_questions().size(), 1u);
  EXPECT_GE(inbox_changes, 5);

  // Choosing from the list shows that question; the one left stays in the list.
  std::string extra = registry.open("extra", "/e", 0ms, record(third)).id;
  EXPECT_TRUE(registry.show(extra));
  EXPECT_EQ(registry.current()->id, extra);
  EXPECT_EQ(registry.waiting_questions().size(), 2u);
  EXPECT_FALSE(registry.show(three)) << "an answered question cannot be shown";
  EXPECT_TRUE(registry.show(two));
  EXPECT_EQ(registry.submit(Reply{"for extra", {}, {}, {}}, extra), Registry::SubmitResult::accepted);

  // The last one answered stays shown until the next question.
  EXPECT_EQ(registry.submit(Reply{"for two", {}, {}, {}}), Registry::SubmitResult::accepted);
  EXPECT_EQ(registry.current()->id, two);
  EXPECT_EQ(registry.current()->status, status::feedback_submitted);
  registry.open("four", "/d", 0ms, record(first));
  EXPECT_EQ(registry.finished().at(0).id, two);
  EXPECT_EQ(registry.finished().at(0).status, status::completed);
}

TEST(Registry, EndMatchesOnlyTheWaitingSessionWithThatId) {
  boost::asio::io_context io;
  Registry registry(io);
  Outcome outcome;
  std::string id = registry.open("s", "/tmp", 0ms, record(outcome)).id;
  EXPECT_FALSE(registry.end("another-id", status::completed, End::cancelled));
  EXPECT_FALSE(outcome.end.has_value());
  EXPECT_TRUE(registry.end(id, status::completed, End::cancelled));
  EXPECT_EQ(outcome.end, End::cancelled);
  EXPECT_FALSE(registry.end(id, status::error, End::cancelled)) << "already ended";
  EXPECT_EQ(registry.current()->status, status::completed);
}

TEST(Registry, RepliesNoCallWaitedForAreKeptPerProjectWithinTheLimit) {
  boost::asio::io_context io;
  Registry registry(io);
  // More answered questions than are kept, each let go by its call before the person answered.
  for (std::size_t i = 0; i <= quillmere::limits::kUnclaimedReplies; ++i) {
    Outcome ignored;
    std::string id = registry.open("s", "/p" + std::to_string(i), 0ms, record(ignored)).id;
    ASSERT_TRUE(registry.let_go(id));
    EXPECT_FALSE(registry.let_go(id)) << "no call waits any more";
    EXPECT_FALSE(registry.current()->awaited);
    ASSERT_EQ(registry.submit(Reply{"reply " + std::to_string(i), {}, {}, {}}), Registry::SubmitResult::accepted);
    EXPECT_EQ(registry.current()->status, status::feedback_submitted);
  }
  Outcome oldest, newest, none;
  EXPECT_FALSE(registry.pick_up({"/p0", "s"}, record(oldest)).has_value()) << "the oldest went over the limit";
  EXPECT_TRUE(registry.pick_up({"/p1", "s"}, record(newest)).has_value());
  io.run();
  EXPECT_EQ(newest.text, "reply 1");
  EXPECT_FALSE(registry.pick_up({"/p1", "s"}, record(none)).has_value()) << "a reply is handed over once";
  EXPECT_FALSE(none.end.has_value());
}

// A reply no call took is told to whoever keeps it on disk, and untold once its
// question's next call takes it; one kept by an earlier process comes back for
// that question alone, and one past its lifetime is dropped with a note in the history.
TEST(Registry, KeptRepliesAreToldToTheStoreComeBackAfterARestartAndExpireWithANote) {
  boost::asio::io_context io;
  Registry registry(io);
  std::vector<std::string> kept, unkept;
  registry.set_events({.kept = [&](const Session& q, const Reply& r, double) { kept.push_back(q.id + ":" + r.text); },
                       .unkept = [&](const std::string& id) { unkept.push_back(id); }});
  Outcome first, later;
  std::string id = registry.open("ship it?", "/p", 0ms, record(first)).id;
  ASSERT_TRUE(registry.let_go(id));
  ASSERT_EQ(registry.submit(Reply{"yes", {}, {}, {}}, id), Registry::SubmitResult::accepted);
  EXPECT_EQ(kept, std::vector<std::string>{id + ":yes"});
  ASSERT_TRUE(registry.pick_up({"/p", "ship it?"}, record(later)).has_value());
  EXPECT_EQ(unkept, std::vector<std::string>{id});

  // After a restart: the kept replies of the folder come back.
  Registry restarted(io);
  unkept.clear();
  restarted.set_events({.unkept = [&](const std::string& gone) { unkept.push_back(gone); }});
  Session fresh, stale;
  fresh.id = "fresh-id";
  fresh.project_directory = "/p";
  fresh.summary = "deploy?";
  stale = fresh;
  stale.id = "stale-id";
  double now = quillmere::sessions::now_seconds();
  double lifetime = std::chrono::duration<double>(quillmere::limits::kKeptReplyLifetime).count();
  restarted.restore_kept(stale, Reply{"long ago", {}, {}, {}}, now - lifetime - 60);
  restarted.restore_kept(fresh, Reply{"just now", {}, {}, {}}, now - 60);
  EXPECT_EQ(unkept, std::vector<std::string>{"stale-id"});
  ASSERT_FALSE(restarted.finished().empty());
  EXPECT_EQ(restarted.finished().front().id, "stale-id");
  EXPECT_EQ(restarted.finished().front().end_reason, end_text(End::kept_reply_expired));
  EXPECT_EQ(restarted.finished().front().late_replies.at(0).at("content"), "long ago") << "the history keeps the words";

  Outcome other, own;
  EXPECT_FALSE(restarted.pick_up({"/p", "force-push?"}, record(other)).has_value()) << "another assistant's call";
  ASSERT_EQ(restarted.pick_up({"/p", "whatever", "fresh-id"}, record(own)), std::optional<std::string>("fresh-id"));
  io.restart();
  io.run();
  EXPECT_EQ(own.text, "just now");
  EXPECT_FALSE(other.end.has_value());
}

// A later call takes over an earlier question (open, or answered with the reply
// kept) only when it names it, comes through the connection that asked it, or
// repeats its summary for the same project; any other call of the project is
// another assistant's, and gets a question of its own.
TEST(Registry, ALaterCallTakesOverOnlyTheQuestionItsClaimMatches) {
  struct Case {
    const char* name;
    std::string project;
    std::string summary;
    bool name_it;
    bool asked_here;
    bool takes_it;
  };
  const Case cases[] = {
      {"names the id", "/other", "other", true, false, true},
      {"same connection, same project", "/p", "other", false, true, true},
      {"same summary, same project (a retry)", "/p", "drop the users table?", false, false, true},
      {"same project, another assistant", "/p", "force-push main?", false, false, false},
      {"same connection, another project", "/q", "other", false, true, false},
      {"same summary, another project", "/q", "drop the users table?", false, false, false},
  };
  for (bool answered : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (answered ? ", reply kept" : ", still open"));
      boost::asio::io_context io;
      Registry registry(io);
      Outcome first, later;
      std::string id = registry.open("drop the users table?", "/p", 0ms, record(first)).id;
      ASSERT_TRUE(registry.let_go(id));
      if (answered) {
        ASSERT_EQ(registry.submit(Reply{"yes, drop it", {}, {}, {}}, id), Registry::SubmitResult::accepted);
      }
      Registry::Claim claim{c.project, c.summary, c.name_it ? std::string_view(id) : std::string_view(),
                            [&](std::string_view asked) { return c.asked_here && asked == id; }};
      auto picked = registry.pick_up(claim, record(later));
      io.run();
      EXPECT_EQ(picked.has_value(), c.takes_it);
      if (picked) {
        EXPECT_EQ(*picked, id);
      }
      EXPECT_EQ(later.text == "yes, drop it", answered && c.takes_it) << "the kept reply went to: " << later.text;
    }
  }
}

TEST(SessionRecord, CarriesTheFieldsThePageReads) {
  Session session;
  session.id = "abc";
  session.summary = "done";
  session.project_directory = "/p";
  session.created_at = 1000.6;
  session.completed_at = 1090.2;
  auto record = to_json(session);
  for (const char* key : {"session_id", "summary", "project_directory", "status", "created_at", "user_messages"}) {
    EXPECT_TRUE(record.contains(key)) << key;
  }
  EXPECT_EQ(record.at("created_at"), 1000);
  EXPECT_EQ(record.at("duration").to_number<double>(), 90);
  auto none = status_info(nullptr);
  EXPECT_TRUE(none.at("session_id").is_null());
  EXPECT_FALSE(none.contains("created_at")) << "the page ignores a status without id and time";
}

TEST(SessionRecord, AReplyIsRecordedAsMuchAsThePrivacyLevelAllows) {
  Reply reply{"ship it",
              boost::json::array{boost::json::object{{"name", "a.png"}, {"type", "image/png"}, {"size", 12}}},
              {},
              {}};
  auto full = reply_record(reply, "full", "view");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at("content"), "ship it");
  EXPECT_EQ(full->at("submission_method"), "view");
  EXPECT_EQ(full->at("images").at(0).at("name"), "a.png");
  EXPECT_EQ(full->at("images").at(0).at("size"), 12);
  EXPECT_FALSE(full->at("images").at(0).as_object().contains("data"));

  auto basic = reply_record(reply, "basic", "view");
  ASSERT_TRUE(basic);
  EXPECT_FALSE(basic->contains("content")) << "basic keeps counts, never the text";
  EXPECT_EQ(basic->at("content_length"), 7);
  EXPECT_EQ(basic->at("image_count"), 1);
  EXPECT_EQ(basic->at("has_content"), true);

  EXPECT_FALSE(reply_record(reply, "disabled", "view"));
}

}  // namespace
