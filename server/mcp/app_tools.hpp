// The tools the feedback view calls through its host (MCP Apps, visibility
// "app": the host keeps them from the model). They read the waiting question,
// keep the draft and send the reply, the way the page does over its WebSocket;
// they never run commands.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "sessions/registry.hpp"

namespace quillmere::mcp {

// What the tools act on.
struct AppToolDeps {
  sessions::Registry& registry;
  // Hands a reply to its question as the pages' channel does (unset: straight to the registry).
  std::function<sessions::Registry::SubmitResult(sessions::Reply)> submit_reply;
  // Keeps a project's draft ({project_directory, text}); unset: drafts are not kept.
  std::function<Result<>(boost::json::object draft)> save_draft;
  // The text of a project's kept draft, so the view starts where the person left off; unset: none.
  std::function<std::optional<std::string>(std::string_view project)> draft_text;
  // Drops a project's draft once its reply is sent, as the page does; unset: nothing to drop.
  std::function<void(std::string_view project)> drop_draft;
  // How much of a reply the history keeps: "full", "basic" or "disabled"; unset: "full".
  std::function<std::string()> history_level;
  // The person's saved prompts the view offers ({id, name, content}, at most
  // limits::kViewPrompts); unset: none.
  std::function<boost::json::array()> prompts;
};

// Their `tools/list` entries.
boost::json::array app_tool_descriptions();
bool is_app_tool(std::string_view name);

// Runs one of them; the result is a tools/call result (`isError` when it could not be done).
boost::json::object call_app_tool(std::string_view name, const boost::json::object& arguments, AppToolDeps& deps);

}  // namespace quillmere::mcp
