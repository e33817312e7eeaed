#include "mcp/app_tools.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "channel/submission.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

namespace {

constexpr std::string_view kQuestionTool = "feedback_question";
constexpr std::string_view kDraftTool = "feedback_draft";
constexpr std::string_view kSubmitTool = "feedback_submit";
constexpr std::array<std::string_view, 3> kAppTools = {kQuestionTool, kDraftTool, kSubmitTool};

json::object text_property(const char* about) {
  return {{"type", "string"}, {"description", about}};
}

json::object describe(std::string_view name, const char* title, const char* about, json::object properties,
                      json::array required) {
  json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return {{"name", name},
          {"title", title},
          {"description", about},
          {"inputSchema", std::move(schema)},
          {"_meta", json::object{{"ui", json::object{{"visibility", json::array{"app"}}}}}}};
}

json::object result(std::string text, json::object structured, bool is_error) {
  json::object answer{{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}},
                      {"isError", is_error}};
  if (!structured.empty()) answer["structuredContent"] = std::move(structured);
  return answer;
}

json::object failure(std::string text) {
  return result(std::move(text), {}, true);
}

std::string text_field(const json::object& arguments, std::string_view key) {
  auto* value = arguments.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The waiting question the arguments name: by `session_id`, else the newest of
// `project_directory`, else the one the pages show.
const sessions::Session* named_question(const json::object& arguments, const sessions::Registry& registry) {
  std::string id = text_field(arguments, "session_id");
  std::string project = text_field(arguments, "project_directory");
  const sessions::Session* found = nullptr;
  if (!id.empty()) {
    found = registry.find(id);
  } else if (!project.empty()) {
    for (const auto* session : registry.waiting_questions()) {
      if (session->project_directory == project) found = session;  // oldest first: the last is the newest
    }
  } else {
    found = registry.current();
  }
  return found && found->status == sessions::status::waiting ? found : nullptr;
}

std::string not_waiting_text(const json::object& arguments) {
  std::string id = text_field(arguments, "session_id");
  if (!id.empty()) return "Session " + id + " is not waiting for a reply (it was answered or has ended)";
  std::string project = text_field(arguments, "project_directory");
  if (!project.empty()) return "No question of project " + project + " is waiting for a reply";
  return "No question is waiting for a reply";
}

json::object question(const json::object& arguments, const AppToolDeps& deps) {
  const auto* session = named_question(arguments, deps.registry);
  if (!session) return failure(not_waiting_text(arguments));
  deps.registry.note_seen_in_view(session->id);  // no window needs to come up for it
  json::object record{{"session_id", session->id},
                      {"project_directory", session->project_directory},
                      {"summary", session->summary},
                      {"status", session->status},
                      {"asked_by", session->asked_by}};
  if (deps.draft_text) {
    if (auto draft = deps.draft_text(session->project_directory)) record["draft"] = *draft;
  }
  record["prompts"] = deps.prompts ? deps.prompts() : json::array{};
  return result(session->summary, std::move(record), false);
}

json::object draft(const json::object& arguments, AppToolDeps& deps) {
  const auto* session = named_question(arguments, deps.registry);
  if (!session) return failure(not_waiting_text(arguments) + ": the draft was not saved");
  if (!deps.save_draft) return failure("Drafts are not kept by this server");
  auto* text = arguments.if_contains("text");
  if (!text || !text->is_string()) return failure("feedback_draft needs the draft's `text`");
  auto saved = deps.save_draft(json::object{{"project_directory", session->project_directory}, {"text", *text}});
  if (!saved) return failure("The draft was not saved: " + saved.error().message);
  return result("Draft saved", json::object{{"session_id", session->id}}, false);
}

json::object submit(const json::object& arguments, AppToolDeps& deps) {
  std::string id = text_field(arguments, "session_id");
  if (id.empty()) return failure("feedback_submit needs the `session_id` of the question it answers");
  // Only the fields a reply has: whatever else the view sent is left out.
  json::object message{{"session_id", id}};
  if (auto* text = arguments.if_contains("text")) message["feedback"] = *text;
  if (auto* images = arguments.if_contains("images")) message["images"] = *images;
  auto reply = channel::parse_submission(message);
  if (!reply) return failure("The reply was not sent: " + reply.error().message);
  reply->view_delivers = true;
  auto images = reply->images.size();
  const auto* session = deps.registry.find(id);
  std::string project = session ? session->project_directory : std::string();
  bool waiting = session && session->status == sessions::status::waiting;
  // A call still waiting takes the reply; otherwise the call answered early (its
  // client's clock is short) and the view must hand the reply over itself.
  bool call_waits = waiting && session->awaited;
  if (waiting) {
    auto level = deps.history_level ? deps.history_level() : std::string("full");
    if (auto record = sessions::reply_record(*reply, level, "view")) deps.registry.add_user_message(*record, id);
  }
  auto outcome = deps.submit_reply ? deps.submit_reply(std::move(reply).value())
                                   : deps.registry.submit(std::move(reply).value(), id);
  if (outcome != sessions::Registry::SubmitResult::accepted) {
    return failure(not_waiting_text(arguments) + ": the reply was not sent (it is kept in the server's log)");
  }
  spdlog::info("the feedback view answered session {} ({} image(s)){}", id, images,
               call_waits ? "" : "; no call waits, so the view hands it to the assistant");
  if (deps.drop_draft && !project.empty()) deps.drop_draft(project);
  if (call_waits) return result("Reply sent", json::object{{"session_id", id}, {"status", "sent"}}, false);
  return result(
      "Reply recorded. No call of the assistant waits for it any more: send it into the conversation yourself.",
      json::object{{"session_id", id}, {"status", "recorded"}}, false);
}

}  // namespace

json::array app_tool_descriptions() {
  auto session = text_property("The feedback session the question lives in");
  auto project = text_property("The project the question is about (used when no session_id is given)");
  json::object image{{"type", "object"},
                     {"properties", json::object{{"data", text_property("The image, base64")},
                                                 {"type", text_property("Its MIME type, e.g. image/png")},
                                                 {"name", text_property("Its file name")}}},
                     {"required", json::array{"data"}}};
  return json::array{
      describe(
          kQuestionTool, "Read the waiting question",
          "The question waiting for the person's reply: its summary, project, session id and the draft kept for it.",
          {{"session_id", session}, {"project_directory", project}}, {}),
      describe(kDraftTool, "Keep the reply's draft",
               "Keeps the text the person has typed so far for the question's project.",
               {{"session_id", session}, {"project_directory", project}, {"text", text_property("The draft text")}},
               {"text"}),
      describe(kSubmitTool, "Send the reply",
               "Answers the waiting question `session_id` with text and images. The result's status is `sent` when "
               "the assistant's call took the reply, or `recorded` when no call waits any more (it answered early): "
               "then the view sends the reply into the conversation itself.",
               {{"session_id", session},
                {"text", text_property("The reply text")},
                {"images", json::object{{"type", "array"}, {"items", std::move(image)}}}},
               {"session_id"}),
  };
}

bool is_app_tool(std::string_view name) {
  for (auto tool : kAppTools) {
    if (tool == name) return true;
  }
  return false;
}

json::object call_app_tool(std::string_view name, const json::object& arguments, AppToolDeps& deps) {
  if (name == kQuestionTool) return question(arguments, deps);
  if (name == kDraftTool) return draft(arguments, deps);
  return submit(arguments, deps);
}

}  // namespace quillmere::mcp
