// The questions the assistants asked, the calls waiting on them, the one the
// pages show, and the sessions that ended. Lives on the I/O thread; nothing
// here is locked.
//
// Every call opens its own question; no call ends another's. The pages show one
// question at a time (the current session); a question asked while another is
// shown and unanswered waits behind it, and comes up by itself once the one
// shown is answered or ends.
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
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "sessions/session.hpp"

namespace quillmere::sessions {

class Registry {
 public:
  // Told once how the request ended; `reply` is set only for End::replied.
  using Waiter = std::function<void(End end, Reply* reply)>;
  struct Events {
    std::function<void(const Session&)> opened = {};   // the pages show a new current session
    std::function<void(const Session&)> changed = {};  // the current one changed without a page's reply
    std::function<void(const Session&)> queued = {};   // a new question waits behind the one shown
    std::function<void(const Session&)> shown = {};    // an announced question is now the one shown
    std::function<void()> inbox = {};                  // the waiting questions changed
  };
  enum class SubmitResult { accepted, no_session, already_answered, not_waiting };

  explicit Registry(boost::asio::io_context& io);
  void set_events(Events events) { events_ = std::move(events); }

  // Opens a question; it becomes the current session unless another one is
  // shown and still waiting. A zero timeout waits without limit. `asked_by` names
  // the assistant that asked.
  const Session& open(std::string summary, std::string project_directory, std::chrono::milliseconds timeout,
                      Waiter waiter, std::string asked_by = {}, bool in_client_view = false);

  // Hands the person's reply to the question `session_id` (the current session
  // when empty). A reply that finds no session, or a session already answered, is
  // refused; it is kept on the session (text and image descriptions) so it is not
  // lost without a trace. A named session that is not waiting is refused as such.
  SubmitResult submit(Reply reply, std::string_view session_id = {});

  // Which earlier question a new call may take over: the one it names, or one of
  // its project that came through the same connection or asks the same summary
  // (what a client's retry does). Anything else is a new question, so one
  // assistant never gets the reply meant for another's.
  struct Claim {
    std::string_view project;
    std::string_view summary;
    std::string_view session_id = {};                          // the id the call names; empty: none
    std::function<bool(std::string_view id)> asked_here = {};  // the question came through this call's connection
    bool matches(const Session& session) const;
  };
  // Picks up the question `claim` matches that no call waits on: `waiter` becomes
  // its waiter (same session, same countdown, no new window) and is told right
  // away (from the loop) when the person already answered. The session's id, or
  // nothing when there is no such question (a question with a live call is never
  // taken over).
  std::optional<std::string> pick_up(const Claim& claim, Waiter waiter);

  // The call waiting on session `id` stops waiting without ending the question;
  // the pages hear of it. False when no call waited on it.
  bool let_go(std::string_view id);

  // The view inside the asking client read the waiting question `id`: no window
  // needs to come up for it. False when it is not waiting.
  bool note_seen_in_view(std::string_view id);

  // Ends the waiting question `id` (the current session when empty) with the
  // given status, telling its waiter `end`. False when nothing matched or the
  // question was no longer waiting.
  bool end(std::string_view id, std::string_view new_status, End end);

  // The person chose the waiting question `id` from the list: it becomes the
  // current session. False when it is not waiting.
  bool show(std::string_view id);

  // Records a user message for the open session `id` (the current session when
  // empty). False when there is no such session.
  bool add_user_message(boost::json::object message, std::string_view id = {});

  // The question the pages show.
  const Session* current() const;
  // Any open question by id (waiting, or the answered one still shown).
  const Session* find(std::string_view id) const;
  // The questions still waiting for the person, oldest first.
  std::vector<const Session*> waiting_questions() const;
  // A question is open and unanswered (whether or not a call waits on it).
  bool waiting() const;

  // Ended sessions, newest first; none of the open ones.
  const std::deque<Session>& finished() const { return finished_; }

  // Ends everything (End::shutdown) without events.
  void shutdown();

 private:
  struct Question {
    Session session;
    Waiter waiter;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };
  // An answer no call was waiting for, kept for the next call of its project.
  struct Unclaimed {
    Session session;  // the question as it was answered (project, summary, id)
    Reply reply;
  };

  Question* question(std::string_view id);
  Question* shown();
  void tell_waiter(Question& question, End end, Reply* reply);
  // The question left the waiting ones: the next waiting one comes up when it was shown.
  void settled(const std::string& id);
  void retire(const std::string& id);
  void keep_unclaimed(Question& question, Reply reply);
  void notify_inbox();

  boost::asio::io_context& io_;
  Events events_;
  std::list<Question> questions_;  // open questions and the answered one shown, oldest first
  std::string shown_;              // the current session's id
  std::deque<Session> finished_;
  std::deque<Unclaimed> unclaimed_;  // oldest first
};

}  // namespace quillmere::sessions
