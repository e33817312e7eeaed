#include "sessions/registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>

namespace quillmere::sessions {

Registry::Registry(boost::asio::io_context& io) : io_(io) {}

Registry::Question* Registry::question(std::string_view id) {
  auto found =
      std::find_if(questions_.begin(), questions_.end(), [&](const Question& q) { return q.session.id == id; });
  return found == questions_.end() ? nullptr : &*found;
}

Registry::Question* Registry::shown() {
  return shown_.empty() ? nullptr : question(shown_);
}

const Session* Registry::current() const {
  for (const auto& q : questions_) {
    if (q.session.id == shown_) return &q.session;
  }
  return nullptr;
}

const Session* Registry::find(std::string_view id) const {
  for (const auto& q : questions_) {
    if (q.session.id == id) return &q.session;
  }
  return nullptr;
}

std::vector<const Session*> Registry::waiting_questions() const {
  std::vector<const Session*> waiting;
  for (const auto& q : questions_) {
    if (q.session.status == status::waiting) waiting.push_back(&q.session);
  }
  return waiting;
}

bool Registry::waiting() const {
  return std::any_of(questions_.begin(), questions_.end(),
                     [](const Question& q) { return q.session.status == status::waiting; });
}

void Registry::notify_inbox() {
  if (events_.inbox) events_.inbox();
}

void Registry::tell_waiter(Question& question, End end, Reply* reply) {
  if (question.timer) question.timer->cancel();
  if (!question.waiter) return;
  Waiter waiter = std::move(question.waiter);
  question.waiter = nullptr;
  waiter(end, reply);
}

void Registry::retire(const std::string& id) {
  auto found =
      std::find_if(questions_.begin(), questions_.end(), [&](const Question& q) { return q.session.id == id; });
  if (found == questions_.end()) return;
  Session& session = found->session;
  if (session.status == status::waiting || session.status == status::feedback_submitted) {
    session.status = std::string(status::completed);
  }
  if (!session.completed_at) session.completed_at = now_seconds();
  if (found->timer) found->timer->cancel();
  finished_.push_front(std::move(session));
  questions_.erase(found);
  while (finished_.size() > limits::kFinishedSessions) finished_.pop_back();
}

void Registry::settled(const std::string& id) {
  notify_inbox();
  if (id != shown_) {
    retire(id);  // answered or ended from the list: nothing shows it any more
    return;
  }
  auto next = std::find_if(questions_.begin(), questions_.end(),
                           [](const Question& q) { return q.session.status == status::waiting; });
  if (next == questions_.end()) return;  // the answered one stays shown until the next question
  retire(shown_);
  shown_ = next->session.id;
  spdlog::info("session {} comes up: it was waiting behind the one answered", shown_);
  // Told from the loop: whoever settled the last one (the page's reply) hears of
  // that first, and the pages then move on to this one.
  boost::asio::post(io_, [this, id = shown_] {
    if (const auto* session = find(id); session && id == shown_ && events_.shown) events_.shown(*session);
  });
}

bool Registry::show(std::string_view id) {
  auto* chosen = question(id);
  if (!chosen || chosen->session.status != status::waiting) return false;
  if (chosen->session.id == shown_) return true;
  if (auto* before = shown(); before && before->session.status != status::waiting) retire(shown_);
  shown_ = chosen->session.id;
  if (events_.shown) events_.shown(chosen->session);
  return true;
}

const Session& Registry::open(std::string summary, std::string project_directory, std::chrono::milliseconds timeout,
                              Waiter waiter, std::string asked_by, bool in_client_view) {
  auto& question = questions_.emplace_back();
  Session& session = question.session;
  session.id = new_session_id();
  session.summary = std::move(summary);
  session.project_directory = std::move(project_directory);
  session.asked_by = std::move(asked_by);
  session.in_client_view = in_client_view;
  session.created_at = now_seconds();
  question.waiter = std::move(waiter);
  spdlog::info("session {} opened for {}{}", session.id, session.project_directory,
               session.asked_by.empty() ? "" : " by " + session.asked_by);

  if (timeout.count() > 0) {
    question.timer = std::make_unique<boost::asio::steady_timer>(io_, timeout);
    question.timer->async_wait([this, id = session.id](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the question ended some other way
      spdlog::warn("session {} timed out without a reply", id);
      end(id, status::timeout, End::timed_out);
    });
  }
  const auto* before = shown();
  if (before && before->session.status == status::waiting) {
    spdlog::info("session {} waits behind session {}", session.id, shown_);
    if (events_.queued) events_.queued(session);
  } else {
    if (before) retire(shown_);
    shown_ = session.id;
    if (events_.opened) events_.opened(session);
  }
  notify_inbox();
  return session;
}

bool Registry::Claim::matches(const Session& session) const {
  if (!session_id.empty()) return session.id == session_id;
  if (session.project_directory != project) return false;
  return session.summary == summary || (asked_here && asked_here(session.id));
}

std::optional<std::string> Registry::pick_up(const Claim& claim, Waiter waiter) {
  for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
    if (!claim.matches(it->session)) continue;
    Unclaimed kept = std::move(*it);
    unclaimed_.erase(it);
    spdlog::info("session {}: the reply kept for {} goes to the assistant's new call", kept.session.id,
                 kept.session.project_directory);
    // Told from the loop, once the caller has the session's id in hand.
    auto reply = std::make_shared<Reply>(std::move(kept.reply));
    boost::asio::post(io_, [waiter = std::move(waiter), reply] { waiter(End::replied, reply.get()); });
    return kept.session.id;
  }
  auto found = std::find_if(questions_.begin(), questions_.end(), [&](const Question& q) {
    return !q.waiter && q.session.status == status::waiting && claim.matches(q.session);
  });
  if (found == questions_.end()) return std::nullopt;
  found->waiter = std::move(waiter);
  found->session.awaited = true;
  spdlog::info("session {} picked up by the assistant's new call", found->session.id);
  if (found->session.id == shown_ && events_.changed) events_.changed(found->session);
  notify_inbox();
  return found->session.id;
}

bool Registry::let_go(std::string_view id) {
  auto* found = question(id);
  if (!found || !found->waiter) return false;
  found->waiter = nullptr;
  found->session.awaited = false;
  spdlog::info("session {}: the assistant stopped waiting; the question stays open for its next call",
               found->session.id);
  if (found->session.id == shown_ && events_.changed) events_.changed(found->session);
  notify_inbox();
  return true;
}

bool Registry::note_seen_in_view(std::string_view id) {
  auto* found = question(id);
  if (!found || found->session.status != status::waiting) return false;
  found->session.seen_in_view = true;
  return true;
}

void Registry::keep_unclaimed(Question& question, Reply reply) {
  // Never more than a few: each may carry tens of megabytes of images.
  if (unclaimed_.size() >= limits::kUnclaimedReplies) {
    spdlog::warn("dropping the oldest reply no call took, for {} (session {})",
                 unclaimed_.front().session.project_directory, unclaimed_.front().session.id);
    unclaimed_.pop_front();
  }
  const auto& session = question.session;
  Session asked;
  asked.id = session.id;
  asked.project_directory = session.project_directory;
  asked.summary = session.summary;
  unclaimed_.push_back(Unclaimed{std::move(asked), std::move(reply)});
  spdlog::info("session {}: no call waits; the reply is kept for the assistant's next call for {}", session.id,
               session.project_directory);
}

Registry::SubmitResult Registry::submit(Reply reply, std::string_view session_id) {
  auto* target = session_id.empty() ? shown() : question(session_id);
  if (!target && !session_id.empty()) {
    spdlog::warn("a reply arrived for session {}, which is not waiting; it is logged here: {}", session_id, reply.text);
    return SubmitResult::not_waiting;
  }
  if (!target || target->session.status != status::waiting) {
    if (!target) {
      spdlog::warn("a reply arrived with no session open; it is logged here: {}", reply.text);
      return SubmitResult::no_session;
    }
    boost::json::object late;
    late["timestamp"] = now_seconds();
    late["content"] = reply.text;
    late["images"] = describe_images(reply.images);
    target->session.late_replies.push_back(std::move(late));
    spdlog::warn("a reply arrived for session {} which is already {}; kept on the session", target->session.id,
                 target->session.status);
    return session_id.empty() ? SubmitResult::already_answered : SubmitResult::not_waiting;
  }
  Session& session = target->session;
  session.status = std::string(status::feedback_submitted);
  session.completed_at = now_seconds();
  spdlog::info("session {} answered ({} characters, {} images)", session.id, reply.text.size(), reply.images.size());
  std::string id = session.id;
  if (target->waiter) {
    tell_waiter(*target, End::replied, &reply);
  } else {
    if (target->timer) target->timer->cancel();
    if (reply.view_delivers) {
      spdlog::info("session {}: no call waits; the client's view hands the reply to the assistant", id);
    } else {
      keep_unclaimed(*target, std::move(reply));
    }
  }
  settled(id);
  return SubmitResult::accepted;
}

bool Registry::end(std::string_view id, std::string_view new_status, End end) {
  auto* target = id.empty() ? shown() : question(id);
  if (!target || target->session.status != status::waiting) return false;
  Session& session = target->session;
  session.status = std::string(new_status);
  session.completed_at = now_seconds();
  session.end_reason = std::string(end_text(end));
  std::string ended = session.id;
  tell_waiter(*target, end, nullptr);
  if (auto* still = question(ended); still && ended == shown_ && events_.changed) events_.changed(still->session);
  settled(ended);
  return true;
}

bool Registry::add_user_message(boost::json::object message, std::string_view id) {
  auto* target = id.empty() ? shown() : question(id);
  if (!target) return false;
  target->session.user_messages.push_back(std::move(message));
  return true;
}

void Registry::shutdown() {
  for (auto& q : questions_) {
    if (q.session.status == status::waiting) {
      q.session.status = std::string(status::error);
      q.session.end_reason = std::string(end_text(End::shutdown));
    }
  }
  for (auto& q : questions_) tell_waiter(q, End::shutdown, nullptr);
}

}  // namespace quillmere::sessions
