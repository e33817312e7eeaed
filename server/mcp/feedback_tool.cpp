#include "mcp/feedback_tool.hpp"

#include <boost/json/serialize.hpp>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "limits.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

namespace {

constexpr double kMaxTimeoutSeconds = std::chrono::duration<double>(limits::kMaxFeedbackTimeout).count();
constexpr std::string_view kDefaultSummary = "I have completed the task you requested.";

json::object output_schema() {
  json::array statuses;
  for (auto outcome : {Outcome::replied, Outcome::still_waiting, Outcome::timed_out, Outcome::cancelled,
                       Outcome::declined, Outcome::ended, Outcome::invalid_arguments}) {
    statuses.emplace_back(outcome_name(outcome));
  }
  auto count = [](const char* about) {
    return json::object{{"type", "integer"}, {"minimum", 0}, {"description", about}};
  };
  json::object properties{
      {"status",
       json::object{{"type", "string"},
                    {"enum", std::move(statuses)},
                    {"description",
                     "replied: the reply is here. still_waiting: the person has not answered yet; call "
                     "interactive_feedback again with the same project_directory and session_id to keep waiting. "
                     "declined: the "
                     "person declined or closed the form their client showed. timed_out, cancelled, ended: no "
                     "reply came."}}},
      {"reply", json::object{{"type", "string"}, {"description", "The person's reply text (empty when none)"}}},
      {"images",
       json::object{{"type", "object"},
                    {"properties", json::object{{"count", count("Images attached to the reply")},
                                                {"types", json::object{{"type", "array"},
                                                                       {"items", json::object{{"type", "string"}}},
                                                                       {"description", "Their MIME types"}}}}},
                    {"required", json::array{"count", "types"}}}},
      {"session_id", json::object{{"type", "string"}, {"description", "The feedback session the question lives in"}}},
      {"project_directory", json::object{{"type", "string"}}},
      {"typed", json::object{{"type", "object"},
                             {"description", "What the person had typed but not sent, when no reply came"},
                             {"properties", json::object{{"characters", count("Characters typed")},
                                                         {"images", count("Images attached")}}},
                             {"required", json::array{"characters", "images"}}}},
  };
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", json::array{"status", "reply", "images", "session_id", "project_directory"}}};
}

json::object structured(const Facts& facts, std::string_view reply, const json::array& images) {
  json::array types;
  for (const auto& image : images) types.push_back(image.as_object().at("type"));
  json::object record{{"status", outcome_name(facts.outcome)},
                      {"reply", reply},
                      {"images", json::object{{"count", images.size()}, {"types", std::move(types)}}},
                      {"session_id", facts.session_id},
                      {"project_directory", facts.project_directory}};
  if (facts.outcome != Outcome::replied) {
    auto started = facts.started.value_or(StartedReply{});
    record["typed"] = json::object{{"characters", started.characters}, {"images", started.images}};
  }
  return record;
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "… of 12 characters with 1 image attached", or nothing when nothing was typed.
std::string typed_so_far(const std::optional<StartedReply>& started) {
  if (!started) return {};
  std::string text;
  if (started->characters > 0) text += " of " + plural(started->characters, "character");
  if (started->images > 0) text += " with " + plural(started->images, "image") + " attached";
  return text;
}

}  // namespace

json::object tool_description(const json::array& icons, bool with_record, bool tasks) {
  json::object properties{
      {"project_directory",
       json::object{{"type", "string"},
                    {"description",
                     "The project folder the work is in (shown to the person; commands run there). Use the same "
                     "value when calling again after a still_waiting result."},
                    {"default", "."}}},
      {"summary", json::object{{"type", "string"},
                               {"description", "What was done, in Markdown, for the person to review"},
                               {"default", kDefaultSummary}}},
      {"timeout", json::object{{"type", "integer"},
                               {"description", "How many seconds to wait for the reply"},
                               {"default", 600},
                               {"minimum", 1}}},
      {"session_id",
       json::object{{"type", "string"},
                    {"description",
                     "Only when calling again after a still_waiting result: the session_id it gave, so the call "
                     "keeps waiting on that same question"}}},
  };
  json::object tool{
      {"name", kToolName},
      {"title", "Ask the user for feedback"},
      {"description",
       "Show the person a summary of the work in the feedback window and wait for their reply. Returns their text "
       "and any images they attached. If the result says the person has not answered yet, call this tool again "
       "with the same project_directory and the session_id it gives to keep waiting (they are not asked twice)."},
      {"inputSchema", json::object{{"type", "object"}, {"properties", std::move(properties)}}},
      // It only asks: nothing in the project or elsewhere changes because of the call.
      {"annotations", json::object{{"title", "Ask the user for feedback"},
                                   {"readOnlyHint", true},
                                   {"destructiveHint", false},
                                   {"idempotentHint", false},
                                   {"openWorldHint", false}}},
      {"execution", json::object{{"taskSupport", tasks ? "optional" : "forbidden"}}},
  };
  if (with_record) tool["outputSchema"] = output_schema();
  if (!icons.empty()) tool["icons"] = icons;
  return tool;
}

Result<FeedbackRequest> parse_feedback_arguments(const json::object& arguments, std::chrono::seconds default_timeout) {
  FeedbackRequest request;
  request.timeout = default_timeout;
  request.summary = std::string(kDefaultSummary);
  if (auto* summary = arguments.if_contains("summary")) {
    if (!summary->is_string()) return err("`summary` must be a text");
    request.summary = std::string(summary->get_string());
  }
  std::string directory = ".";
  if (auto* folder = arguments.if_contains("project_directory")) {
    if (!folder->is_string()) return err("`project_directory` must be a text");
    directory = std::string(folder->get_string());
  }
  if (directory.empty()) directory = ".";
  std::error_code ec;
  auto absolute = std::filesystem::absolute(directory, ec);
  request.project_directory = ec ? directory : absolute.lexically_normal().string();
  if (request.project_directory.size() > 1 && request.project_directory.ends_with('/')) {
    request.project_directory.pop_back();
  }
  if (auto* id = arguments.if_contains("session_id"); id && !id->is_null()) {
    if (!id->is_string()) return err("`session_id` must be a text");
    request.session_id = std::string(id->get_string());
  }
  if (auto* timeout = arguments.if_contains("timeout")) {
    if (!timeout->is_number()) return err("`timeout` must be a number of seconds");
    double seconds = timeout->to_number<double>();
    if (!(seconds >= 1) || seconds > kMaxTimeoutSeconds) {
      return err("`timeout` must be between 1 and " + std::to_string(static_cast<long>(kMaxTimeoutSeconds)) +
                 " seconds");
    }
    request.timeout = std::chrono::seconds(static_cast<long>(std::ceil(seconds)));
  }
  return request;
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::replied:
      return "replied";
    case Outcome::still_waiting:
      return "still_waiting";
    case Outcome::timed_out:
      return "timed_out";
    case Outcome::cancelled:
      return "cancelled";
    case Outcome::declined:
      return "declined";
    case Outcome::ended:
      return "ended";
    case Outcome::invalid_arguments:
      return "invalid_arguments";
  }
  return "ended";
}

std::string timeout_text(std::chrono::seconds timeout, const std::optional<StartedReply>& started) {
  std::string text = "No feedback from the user within " + std::to_string(timeout.count()) +
                     " seconds; the feedback session timed out and was closed.";
  if (!started) return text;
  return text + " The user had started typing a reply" + typed_so_far(started) +
         " but had not sent it yet. Call interactive_feedback again to let them finish it; their draft is kept.";
}

std::string still_waiting_text(const Facts& facts, std::chrono::seconds waited, bool in_client_view) {
  std::string text =
      "The user has not answered yet (the question has been open " + std::to_string(waited.count()) + " s).";
  if (facts.started) text += " They have typed a reply" + typed_so_far(facts.started) + " but not sent it.";
  std::string again = "call interactive_feedback again now with project_directory " +
                      json::serialize(json::string(facts.project_directory)) + " and session_id " +
                      json::serialize(json::string(facts.session_id));
  if (in_client_view) {
    return text +
           " The question is open in the feedback view inside this conversation: if they reply there while "
           "no call waits, their reply comes to you as their next message. To wait for it here, " +
           again + ".";
  }
  return text + " To keep waiting for their answer, " + again +
         ". The same question stays open and they are not asked again.";
}

json::object text_result(std::string text, const Facts& facts, bool is_error) {
  json::object result{{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}},
                      {"isError", is_error}};
  if (facts.record) result["structuredContent"] = structured(facts, "", {});
  return result;
}

Outgoing reply_result(std::shared_ptr<const sessions::Reply> reply, Facts facts, const json::object& extra) {
  struct Held {
    std::shared_ptr<const sessions::Reply> reply;
    std::vector<std::string> pieces;  // the JSON around the image data
  };
  auto held = std::make_shared<Held>();
  held->reply = std::move(reply);
  const auto& images = held->reply->images;
  std::string text = held->reply->text;
  if (text.empty()) {
    text = images.empty() ? "The user sent an empty reply."
                          : "The user replied with " + std::to_string(images.size()) + " image(s) and no text.";
  }
  facts.outcome = Outcome::replied;
  json::object tail = extra;
  if (facts.record) tail["structuredContent"] = structured(facts, held->reply->text, images);
  tail["isError"] = false;
  std::string tail_text = json::serialize(tail);  // {…,"isError":false}
  tail_text.front() = ',';

  // Reserved up front: the views below point into these strings, which must not move.
  held->pieces.reserve(images.size() + 2);
  held->pieces.push_back(R"({"content":[{"type":"text","text":)" + json::serialize(json::string(text)) + "}");
  Outgoing out;
  out.parts.reserve(images.size() * 2 + 3);
  out.parts.emplace_back(held->pieces.back());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& record = images[i].as_object();
    out.parts.emplace_back(R"(,{"type":"image","data":")");
    out.parts.emplace_back(record.at("data").as_string());
    held->pieces.push_back(R"(","mimeType":)" + json::serialize(record.at("type")) + "}");
    out.parts.emplace_back(held->pieces.back());
  }
  held->pieces.push_back("]" + tail_text);
  out.parts.emplace_back(held->pieces.back());
  out.owner = std::move(held);
  return out;
}

}  // namespace quillmere::mcp
