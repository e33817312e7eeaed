#include "channel/messages.hpp"

#include <boost/json/serialize.hpp>
#include <chrono>

namespace quillmere::channel {

namespace json = boost::json;

Frame to_frame(const json::object& message) {
  return std::make_shared<const std::string>(json::serialize(message));
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Frame connection_established(const sessions::Session* session) {
  json::object message{{"type", "connection_established"},
                       {"messageCode", "system.connectionEstablished"},
                       {"message", "Connected to the feedback server"},
                       {"timestamp", now_millis()},
                       // Images may come as binary frames (channel/binary_reply.hpp).
                       {"binary_images", true}};
  message["session_id"] = session ? json::value(session->id) : json::value(nullptr);
  return to_frame(message);
}

Frame status_update(const sessions::Session* session) {
  return to_frame(
      {{"type", "status_update"}, {"status_info", sessions::status_info(session)}, {"timestamp", now_millis()}});
}

Frame session_created(const sessions::Session& session) {
  return to_frame({{"type", "session_updated"},
                   {"action", "new_session_created"},
                   {"message", "New MCP session created, page will refresh automatically"},
                   {"messageCode", "session.created"},
                   {"project_directory", session.project_directory},
                   {"session_info", sessions::to_json(session)},
                   {"timestamp", now_millis()}});
}

Frame feedback_received(std::string_view session_id) {
  return to_frame({{"type", "feedback_received"},
                   {"messageCode", "session.feedbackSubmitted"},
                   {"params", json::object{{"session_id", session_id}}},
                   {"message", "Feedback submitted"},
                   {"session_id", session_id},
                   {"timestamp", now_millis()}});
}

Frame inbox_update(const std::vector<const sessions::Session*>& waiting) {
  json::object message = sessions::inbox_json(waiting);
  message["type"] = "inbox_update";
  return to_frame(message);
}

Frame inbox_changed(const InboxChange& change) {
  json::array added, removed, updated;
  for (const auto* session : change.added) added.push_back(sessions::inbox_record(*session));
  for (const auto& id : change.removed) removed.push_back(json::string(id));
  for (const auto* session : change.updated) updated.push_back(sessions::inbox_record(*session, false));
  return to_frame({{"type", "inbox_changed"},
                   {"added", std::move(added)},
                   {"removed", std::move(removed)},
                   {"updated", std::move(updated)}});
}

Frame question_queued(const sessions::Session& session) {
  return to_frame({{"type", "question_queued"},
                   {"messageCode", "session.questionQueued"},
                   {"params", json::object{{"project_directory", session.project_directory}}},
                   {"session_info", sessions::to_json(session)}});
}

Frame session_shown(const sessions::Session& session) {
  return to_frame(
      {{"type", "session_updated"}, {"action", "session_shown"}, {"session_info", sessions::to_json(session)}});
}

Frame heartbeat_response(const json::value* timestamp) {
  json::object message{{"type", "heartbeat_response"}, {"server_time", now_millis()}};
  message["timestamp"] = timestamp ? *timestamp : json::value(now_millis());
  return to_frame(message);
}

Frame ping(std::int64_t timestamp) {
  return to_frame({{"type", "ping"}, {"timestamp", timestamp}});
}

Frame command_output(std::string text) {
  return to_frame({{"type", "command_output"}, {"output", std::move(text)}});
}

Frame command_complete(int exit_code) {
  return to_frame({{"type", "command_complete"}, {"exit_code", exit_code}});
}

Frame command_error(std::string_view error) {
  return to_frame({{"type", "command_error"}, {"error", error}});
}

Frame update_timeout_settings(const json::object& settings) {
  return to_frame({{"type", "update_timeout_settings"}, {"settings", settings}});
}

Frame desktop_close_request(std::string_view message) {
  return to_frame({{"type", "desktop_close_request"}, {"message", message}});
}

Frame error(std::string_view message_code, std::string_view message, json::object params) {
  return to_frame({{"type", "error"},
                   {"messageCode", message_code},
                   {"params", std::move(params)},
                   {"message", message},
                   {"severity", "error"},
                   {"timestamp", now_millis()}});
}

}  // namespace quillmere::channel
