// A feedback session: one assistant request waiting for the person's reply.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::sessions {

// Status words as the page knows them.
namespace status {
inline constexpr std::string_view waiting = "waiting";
inline constexpr std::string_view feedback_submitted = "feedback_submitted";
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view error = "error";
}  // namespace status

// The person's reply, checked: `images` holds objects with at least a base64 `data`
// and a `type` (MIME type); the image bytes are never copied after parsing.
struct Reply {
  std::string text;
  boost::json::array images;
  boost::json::object settings;
  std::string session_id;  // the question it answers; empty: the one the page shows
  // Sent from the client's own view, which hands it to the assistant itself
  // (as a message in the conversation) when no call waits for it: then it is
  // not kept for the assistant's next call, which would get it twice.
  bool view_delivers = false;
};

// Why a waiting request ended.
// declined and dismissed: the person said no to, or closed, the form the client showed.
enum class End { replied, timed_out, cancelled, user_timeout, shutdown, declined, dismissed, kept_reply_expired };
std::string_view end_text(End end);

struct Session {
  std::string id;
  std::string summary;
  std::string project_directory;
  std::string status{status::waiting};
  double created_at = 0;               // Unix seconds
  std::optional<double> completed_at;  // Unix seconds
  boost::json::array user_messages;    // what the page recorded for this session
  boost::json::array late_replies;     // replies that came after the session was answered
  std::string end_reason;              // why it ended, when it did not end with a reply
  bool awaited = true;                 // a call is waiting for the answer
  std::string asked_by;                // the assistant that asked (its MCP client name), when known
  bool in_client_view = false;         // asked by a client that shows it in our view, inside the client
  bool seen_in_view = false;           // that view has read it
};

// A reply's images without their bytes: each one's name, type and size.
boost::json::array describe_images(const boost::json::array& images);

// One reply as the history keeps it, as the page records its own: the text and
// image descriptions at level "full", only counts at "basic", nothing at
// "disabled" (then nullopt). `method` says where it was sent from.
std::optional<boost::json::object> reply_record(const Reply& reply, std::string_view level, std::string_view method);

// The session record the page reads (`session_id`, `summary`, ...).
boost::json::object to_json(const Session& session);

// `status_info` of a status update; a record with an empty `session_id` when there is no session.
boost::json::object status_info(const Session* session);

// One waiting question as the inbox lists it: `session_id`, `project_directory`,
// `summary`, `asked_by`, `asked_at`, `awaited`; all but `summary` when `with_summary` is false.
boost::json::object inbox_record(const Session& session, bool with_summary = true);
// `{"questions":[inbox_record, …]}`.
boost::json::object inbox_json(const std::vector<const Session*>& waiting);

double now_seconds();
std::string new_session_id();

}  // namespace quillmere::sessions
