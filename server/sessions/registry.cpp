#include "sessions/registry.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <memory>

namespace quillmere::sessions {

Registry::Registry(boost::asio::io_context& io) : io_(io), timer_(io) {}

void Registry::finish_waiter(End end, Reply* reply) {
  timer_.cancel();
  if (!waiter_) return;
  Waiter waiter = std::move(waiter_);
  waiter_ = nullptr;
  waiter(end, reply);
}

void Registry::retire_current() {
  if (!current_) return;
  if (current_->status == status::waiting || current_->status == status::feedback_submitted) {
    current_->status = std::string(status::completed);
  }
  if (!current_->completed_at) current_->completed_at = now_seconds();
  finished_.push_front(std::move(*current_));
  current_.reset();
  while (finished_.size() > limits::kFinishedSessions) finished_.pop_back();
}

const Session& Registry::open(std::string summary, std::string project_directory, std::chrono::milliseconds timeout,
                              Waiter waiter) {
  if (current_ && (waiter_ || current_->status == status::waiting)) {
    current_->end_reason = std::string(end_text(End::superseded));
  }
  finish_waiter(End::superseded, nullptr);
  retire_current();

  current_ = std::make_unique<Session>();
  current_->id = new_session_id();
  current_->summary = std::move(summary);
  current_->project_directory = std::move(project_directory);
  current_->created_at = now_seconds();
  waiter_ = std::move(waiter);
  spdlog::info("session {} opened for {}", current_->id, current_->project_directory);

  if (timeout.count() > 0) {
    timer_.expires_after(timeout);
    timer_.async_wait([this, id = current_->id](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the session ended some other way
      spdlog::warn("session {} timed out without a reply", id);
      end(id, status::timeout, End::timed_out);
    });
  }
  if (events_.opened) events_.opened(*current_);
  return *current_;
}

std::optional<std::string> Registry::pick_up(std::string_view project, Waiter waiter) {
  for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
    if (it->project != project) continue;
    Unclaimed kept = std::move(*it);
    unclaimed_.erase(it);
    spdlog::info("session {}: the reply kept for {} goes to the assistant's new call", kept.session_id, kept.project);
    // Told from the loop, once the caller has the session's id in hand.
    auto reply = std::make_shared<Reply>(std::move(kept.reply));
    boost::asio::post(io_, [waiter = std::move(waiter), reply] { waiter(End::replied, reply.get()); });
    return kept.session_id;
  }
  if (!current_ || waiter_ || current_->status != status::waiting || current_->project_directory != project) {
    return std::nullopt;
  }
  waiter_ = std::move(waiter);
  current_->awaited = true;
  spdlog::info("session {} picked up by the assistant's new call", current_->id);
  if (events_.changed) events_.changed(*current_);
  return current_->id;
}

bool Registry::let_go(std::string_view id) {
  if (!current_ || current_->id != id || !waiter_) return false;
  waiter_ = nullptr;
  current_->awaited = false;
  spdlog::info("session {}: the assistant stopped waiting; the question stays open for its next call", current_->id);
  if (events_.changed) events_.changed(*current_);
  return true;
}

void Registry::keep_unclaimed(Reply reply) {
  // Never more than a few: each may carry tens of megabytes of images.
  if (unclaimed_.size() >= limits::kUnclaimedReplies) {
    spdlog::warn("dropping the oldest reply no call took, for {} (session {})", unclaimed_.front().project,
                 unclaimed_.front().session_id);
    unclaimed_.pop_front();
  }
  unclaimed_.push_back(Unclaimed{current_->project_directory, current_->id, std::move(reply)});
  spdlog::info("session {}: no call waits; the reply is kept for the assistant's next call for {}", current_->id,
               current_->project_directory);
}

Registry::SubmitResult Registry::submit(Reply reply) {
  if (!current_ || current_->status != status::waiting) {
    if (!current_) {
      spdlog::warn("a reply arrived with no session open; it is logged here: {}", reply.text);
      return SubmitResult::no_session;
    }
    boost::json::object late;
    late["timestamp"] = now_seconds();
    late["content"] = reply.text;
    boost::json::array described;
    for (const auto& image : reply.images) {
      const auto& record = image.as_object();
      boost::json::object item;
      for (const char* key : {"name", "type", "size"}) {
        if (auto* found = record.if_contains(key)) item[key] = *found;
      }
      described.push_back(std::move(item));
    }
    late["images"] = std::move(described);
    current_->late_replies.push_back(std::move(late));
    spdlog::warn("a reply arrived for session {} which is already {}; kept on the session", current_->id,
                 current_->status);
    return SubmitResult::already_answered;
  }
  current_->status = std::string(status::feedback_submitted);
  current_->completed_at = now_seconds();
  spdlog::info("session {} answered ({} characters, {} images)", current_->id, reply.text.size(), reply.images.size());
  if (!waiter_) {
    timer_.cancel();
    keep_unclaimed(std::move(reply));
    return SubmitResult::accepted;
  }
  finish_waiter(End::replied, &reply);
  return SubmitResult::accepted;
}

bool Registry::end(std::string_view id, std::string_view new_status, End end) {
  if (!current_ || (!id.empty() && current_->id != id)) return false;
  if (current_->status != status::waiting) return false;
  current_->status = std::string(new_status);
  current_->completed_at = now_seconds();
  current_->end_reason = std::string(end_text(end));
  finish_waiter(end, nullptr);
  if (current_ && events_.changed) events_.changed(*current_);
  return true;
}

bool Registry::add_user_message(boost::json::object message) {
  if (!current_) return false;
  current_->user_messages.push_back(std::move(message));
  return true;
}

void Registry::shutdown() {
  if (current_ && current_->status == status::waiting) {
    current_->status = std::string(status::error);
    current_->end_reason = std::string(end_text(End::shutdown));
  }
  finish_waiter(End::shutdown, nullptr);
}

}  // namespace quillmere::sessions
