#include "channel/messages.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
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

namespace {

// Hands `text` to `sink` as a JSON string, piece by piece, read from where it
// lies: a summary may be megabytes, and no copy of it is made on the way.
template <class Sink>
void write_json_string(std::string_view text, Sink&& sink) {
  json::serializer serializer;
  serializer.reset(text);
  char piece[16u << 10];
  while (!serializer.done()) sink(serializer.read(piece));
}

}  // namespace

Frame inbox_update(const std::vector<const sessions::Session*>& waiting) {
  // Written question by question into a string sized for it beforehand: a JSON
  // tree of the list would hold every summary once more, and a string that
  // grows as it is written up to twice more, at the moment it is biggest.
  std::vector<std::string> heads;  // each record up to its summary: `{"session_id":…,"summary":`
  std::string_view opening = R"({"type":"inbox_update","questions":[)";
  std::size_t size = opening.size() + 2;
  for (const auto* session : waiting) {
    std::string head = json::serialize(sessions::inbox_record(*session, false));
    head.back() = ',';
    head += R"("summary":)";
    size += head.size() + 2;  // the record's `}` and the `,` after it
    write_json_string(session->summary, [&size](std::string_view piece) { size += piece.size(); });
    heads.push_back(std::move(head));
  }
  std::string text;
  text.reserve(size);
  text += opening;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i > 0) text += ',';
    text += heads[i];
    write_json_string(waiting[i]->summary, [&text](std::string_view piece) { text += piece; });
    text += '}';
  }
  text += "]}";
  return std::make_shared<const std::string>(std::move(text));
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
                   {"session_info", sessions::inbox_record(session, false)}});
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
