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
  registry.set_events({[&](const Session& s) { opened.push_back(s.id); }, nullptr});

  EXPECT_EQ(registry.submit(Reply{"nobody asked", {}, {}}), Registry::SubmitResult::no_session);

  Outcome outcome;
  const auto& session = registry.open("summary", "/tmp/p", 0ms, record(outcome));
  ASSERT_EQ(opened, std::vector<std::string>{session.id});
  EXPECT_EQ(session.status, status::waiting);

  EXPECT_EQ(registry.submit(Reply{"first", {}, {}}), Registry::SubmitResult::accepted);
  EXPECT_EQ(outcome.end, End::replied);
  EXPECT_EQ(outcome.text, "first");
  EXPECT_EQ(registry.current()->status, status::feedback_submitted);

  outcome = {};
  EXPECT_EQ(registry.submit(Reply{"second", {}, {}}), Registry::SubmitResult::already_answered);
  EXPECT_FALSE(outcome.end.has_value()) << "the waiter hears only once";
  ASSERT_EQ(registry.current()->late_replies.size(), 1u);
  EXPECT_EQ(registry.current()->late_replies[0].at("content"), "second");
}

TEST(Registry, TimeOutEndsTheSessionAndTellsThePages) {
  boost::asio::io_context io;
  Registry registry(io);
  std::vector<std::string> changed;
  registry.set_events({nullptr, [&](const Session& s) { changed.push_back(s.status); }});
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
  EXPECT_EQ(registry.submit(Reply{"too late", {}, {}}), Registry::SubmitResult::already_answered);
}

TEST(Registry, ANewRequestSupersedesTheWaitingOneAndArchivesIt) {
  boost::asio::io_context io;
  Registry registry(io);
  Outcome first, second;
  std::string first_id = registry.open("one", "/a", 0ms, record(first)).id;
  registry.open("two", "/b", 0ms, record(second));
  EXPECT_EQ(first.end, End::superseded);
  ASSERT_EQ(registry.finished().size(), 1u);
  EXPECT_EQ(registry.finished()[0].id, first_id);
  EXPECT_EQ(registry.finished()[0].status, status::completed);
  EXPECT_TRUE(registry.finished()[0].completed_at.has_value());
  EXPECT_EQ(registry.current()->summary, "two");
  EXPECT_FALSE(second.end.has_value());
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
    ASSERT_EQ(registry.submit(Reply{"reply " + std::to_string(i), {}, {}}), Registry::SubmitResult::accepted);
    EXPECT_EQ(registry.current()->status, status::feedback_submitted);
  }
  Outcome oldest, newest, none;
  EXPECT_FALSE(registry.pick_up("/p0", record(oldest)).has_value()) << "the oldest went over the limit";
  EXPECT_TRUE(registry.pick_up("/p1", record(newest)).has_value());
  io.run();
  EXPECT_EQ(newest.text, "reply 1");
  EXPECT_FALSE(registry.pick_up("/p1", record(none)).has_value()) << "a reply is handed over once";
  EXPECT_FALSE(none.end.has_value());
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

}  // namespace
