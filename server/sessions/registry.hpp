// The current session, the call waiting on it, and the sessions that ended.
// Lives on the I/O thread; nothing here is locked.
//
// A question lives apart from the call that asked it: a call may stop waiting
// (it answered its client before the client's own deadline, or the client
// cancelled) while the question stays open on the page with the same countdown.
// The next call for the same project picks it up, and a reply the person sent
// while no call waited is kept until that call takes it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "sessions/session.hpp"

namespace quillmere::sessions {

class Registry {
 public:
  // Told once how the request ended; `reply` is set only for End::replied.
  using Waiter = std::function<void(End end, Reply* reply)>;
  struct Events {
    std::function<void(const Session&)> opened;   // a new current session
    std::function<void(const Session&)> changed;  // its status changed without a page's reply
  };
  enum class SubmitResult { accepted, no_session, already_answered };

  explicit Registry(boost::asio::io_context& io);
  void set_events(Events events) { events_ = std::move(events); }

  // Opens a new current session; the previous one is completed and its waiter, if
  // still waiting, told End::superseded. A zero timeout waits without limit.
  const Session& open(std::string summary, std::string project_directory, std::chrono::milliseconds timeout,
                      Waiter waiter);

  // Hands the person's reply to the waiting request. A reply that finds no session,
  // or a session already answered, is refused; it is kept on the session (text and
  // image descriptions) so it is not lost without a trace.
  SubmitResult submit(Reply reply);

  // Picks up the question of `project` that no call waits on: `waiter` becomes
  // its waiter (same session, same countdown, no new window) and is told right
  // away (from the loop) when the person already answered. The session's id, or nothing when there is
  // no such question (a question with a live call is never taken over).
  std::optional<std::string> pick_up(std::string_view project, Waiter waiter);

  // The call waiting on session `id` stops waiting without ending the question;
  // fires `changed` so the pages can say so. False when no call waited on it.
  bool let_go(std::string_view id);

  // Ends the current session when its id is `id` (or any current session when `id`
  // is empty) with the given status, telling its waiter `end` and firing `changed`.
  // False when nothing matched or the session was no longer waiting.
  bool end(std::string_view id, std::string_view new_status, End end);

  // Records a user message the page sent for the current session. False without a session.
  bool add_user_message(boost::json::object message);

  const Session* current() const { return current_.get(); }
  // A question is open and unanswered (whether or not a call waits on it).
  bool waiting() const { return current_ && current_->status == status::waiting; }

  // Ended sessions, newest first, followed by none of the current one.
  const std::deque<Session>& finished() const { return finished_; }

  // Ends everything (End::shutdown) without events.
  void shutdown();

 private:
  // An answer no call was waiting for, kept for the next call of its project.
  struct Unclaimed {
    std::string project;
    std::string session_id;
    Reply reply;
  };

  void finish_waiter(End end, Reply* reply);
  void retire_current();
  void keep_unclaimed(Reply reply);

  boost::asio::io_context& io_;
  Events events_;
  std::unique_ptr<Session> current_;
  Waiter waiter_;
  boost::asio::steady_timer timer_;
  std::deque<Session> finished_;
  std::deque<Unclaimed> unclaimed_;  // oldest first
};

}  // namespace quillmere::sessions
