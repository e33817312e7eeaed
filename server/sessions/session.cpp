#include "sessions/session.hpp"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace quillmere::sessions {

std::string_view end_text(End end) {
  switch (end) {
    case End::replied:
      return "replied";
    case End::timed_out:
      return "timed out";
    case End::cancelled:
      return "cancelled by the client";
    case End::user_timeout:
      return "ended by the page's idle time-out";
    case End::shutdown:
      return "server shutting down";
    case End::declined:
      return "declined in the client's form";
    case End::dismissed:
      return "the client's form was closed without an answer";
    case End::kept_reply_expired:
      return "answered, but no call of its assistant came for the reply, which was dropped unread";
  }
  return "ended";
}

double now_seconds() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) / 1000.0;
}

std::string new_session_id() {
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  return id;
}

boost::json::array describe_images(const boost::json::array& images) {
  boost::json::array described;
  for (const auto& image : images) {
    const auto& record = image.as_object();
    boost::json::object item;
    for (const char* key : {"name", "type", "size"}) {
      if (auto* found = record.if_contains(key)) item[key] = *found;
    }
    described.push_back(std::move(item));
  }
  return described;
}

std::optional<boost::json::object> reply_record(const Reply& reply, std::string_view level, std::string_view method) {
  if (level == "disabled") return std::nullopt;
  boost::json::object record{
      {"timestamp", static_cast<std::int64_t>(now_seconds())}, {"submission_method", method}, {"type", "feedback"}};
  if (level == "basic") {
    bool has_text = reply.text.find_first_not_of(" \t\r\n") != std::string::npos;
    record["content_length"] = reply.text.size();
    record["image_count"] = reply.images.size();
    record["has_content"] = has_text;
    return record;
  }
  record["content"] = reply.text;
  record["images"] = describe_images(reply.images);
  return record;
}

boost::json::object to_json(const Session& session) {
  boost::json::object record;
  record["session_id"] = session.id;
  record["summary"] = session.summary;
  record["project_directory"] = session.project_directory;
  record["status"] = session.status;
  record["created_at"] = static_cast<std::int64_t>(session.created_at);
  record["user_messages"] = session.user_messages;
  if (session.completed_at) {
    record["completed_at"] = static_cast<std::int64_t>(*session.completed_at);
    record["duration"] = std::max(0.0, std::round(*session.completed_at - session.created_at));
  }
  if (!session.late_replies.empty()) record["late_replies"] = session.late_replies;
  if (!session.end_reason.empty()) record["end_reason"] = session.end_reason;
  if (!session.asked_by.empty()) record["asked_by"] = session.asked_by;
  return record;
}

boost::json::object inbox_record(const Session& session, bool with_summary) {
  boost::json::object record{{"session_id", session.id}, {"project_directory", session.project_directory}};
  if (with_summary) record["summary"] = session.summary;
  record["asked_by"] = session.asked_by;
  record["asked_at"] = static_cast<std::int64_t>(session.created_at);
  record["awaited"] = session.awaited;
  return record;
}

boost::json::object inbox_json(const std::vector<const Session*>& waiting) {
  boost::json::array questions;
  for (const auto* session : waiting) questions.push_back(inbox_record(*session));
  return {{"questions", std::move(questions)}};
}

boost::json::object status_info(const Session* session) {
  boost::json::object info;
  if (!session) {
    info["session_id"] = nullptr;
    info["status"] = "no_session";
    info["message"] = "No active session: waiting for the assistant's next request";
    info["project_directory"] = "";
    info["summary"] = "";
    return info;
  }
  info["session_id"] = session->id;
  info["status"] = session->status;
  info["project_directory"] = session->project_directory;
  info["created_at"] = static_cast<std::int64_t>(session->created_at);
  info["summary"] = session->summary;
  info["awaited"] = session->awaited;
  if (session->status == status::waiting && !session->awaited) {
    info["message"] = "The assistant stopped waiting; a reply is kept for its next call";
  } else if (session->status == status::waiting) {
    info["message"] = "Waiting for the user's feedback";
  } else if (session->status == status::feedback_submitted) {
    info["message"] = "Feedback submitted; waiting for the assistant's next request";
  } else {
    info["message"] = "Session " + session->status;
  }
  return info;
}

}  // namespace quillmere::sessions
