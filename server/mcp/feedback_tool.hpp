// The `interactive_feedback` tool itself: how it describes itself, how its
// arguments are read, and the results it gives. No I/O here; the server decides
// when a result goes out and to whom.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "sessions/session.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kToolName = "interactive_feedback";

// What the person had begun to write when no reply came.
struct StartedReply {
  std::size_t characters = 0;
  std::size_t images = 0;
};

// The tool's entry in `tools/list`; `icons` is the app's icon list (may be empty).
// `with_record`: results carry `structuredContent`, so the entry names its schema;
// `tasks`: the client may call the tool as a task.
boost::json::object tool_description(const boost::json::array& icons, bool with_record = true, bool tasks = true);

// What a `tools/call` of interactive_feedback asks for, once checked.
struct FeedbackRequest {
  std::string project_directory;
  std::string summary;
  std::chrono::seconds timeout{600};
  std::string session_id;  // the question a still-waiting answer named, to keep waiting on it
};
// The arguments, checked, or why they are unusable.
Result<FeedbackRequest> parse_feedback_arguments(const boost::json::object& arguments,
                                                 std::chrono::seconds default_timeout);

// How a call ended, as `structuredContent.status` says it.
enum class Outcome { replied, still_waiting, timed_out, cancelled, declined, ended, invalid_arguments };
std::string_view outcome_name(Outcome outcome);

// What a result says besides its text.
struct Facts {
  Outcome outcome = Outcome::ended;
  std::string session_id;
  std::string project_directory;
  std::optional<StartedReply> started;  // what was typed, when no reply came
  // The result carries the `structuredContent` record beside `content`; off for
  // clients that would show the model the record alone (client_policy.hpp).
  bool record = true;
};

// The time-out result's text; it tells the assistant to ask again when a reply was under way.
std::string timeout_text(std::chrono::seconds timeout, const std::optional<StartedReply>& started);
// The early answer's text: the person has the question open, call again to keep waiting.
// `in_client_view`: the question is open in the client's own view, which sends the
// reply into the conversation itself when no call waits for it.
std::string still_waiting_text(const Facts& facts, std::chrono::seconds waited, bool in_client_view = false);

// A result with one text item, and the structured record unless `facts.record` is off.
boost::json::object text_result(std::string text, const Facts& facts, bool is_error);

// The result object of a reply: the text, then one image item per image, then
// the structured record and the `extra` fields (`_meta`, `resultType`). Image
// data is checked base64 (nothing to escape), so it is copied into the message
// as it is rather than through the general serialiser, which would inspect
// every byte of many megabytes.
Outgoing reply_result(std::shared_ptr<const sessions::Reply> reply, Facts facts, const boost::json::object& extra);

}  // namespace quillmere::mcp
