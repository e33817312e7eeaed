/*
 * Reads two answers out of a settings value that may have any shape. Lookups check the JSON kind
 * before use, so an absent or mistyped value leads to a default or a left-out prompt instead of an
 * exception. Prompts are filtered, sorted and cut in that order, through pointers into the
 * caller's value until the chosen texts are copied out.
 */
#include "store/person_settings.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "limits.hpp"

namespace quillmere::store {

namespace json = boost::json;

std::string history_level(const json::value& settings) {
  const auto* record = settings.if_object();
  if (!record) return "full";
  // Only a stored boolean false disables recording; a missing flag, or the string "false", falls
  // through to the level.
  if (const auto* on = record->if_contains("userMessageRecordingEnabled"); on && on->is_bool() && !on->get_bool()) {
    return "disabled";
  }
  const auto* level = record->if_contains("userMessagePrivacyLevel");
  return level && level->is_string() && !level->get_string().empty() ? std::string(level->get_string()) : "full";
}

json::array view_prompts(const json::value& settings) {
  const auto* record = settings.if_object();
  const auto* prompt_settings = record ? record->if_contains("promptSettings") : nullptr;
  const auto* stored =
      prompt_settings && prompt_settings->is_object() ? prompt_settings->get_object().if_contains("prompts") : nullptr;
  if (!stored || !stored->is_array()) return {};
  // The returned view points into the settings value, and absent and mistyped fields both read as
  // empty text.
  auto text_of = [](const json::object& prompt, std::string_view key) {
    const auto* value = prompt.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
  };
  std::vector<const json::object*> usable;
  for (const auto& prompt : stored->get_array()) {
    if (prompt.is_object() && !text_of(prompt.get_object(), "content").empty()) usable.push_back(&prompt.get_object());
  }
  // ISO 8601 times in UTC order as text; a prompt never used goes after the used ones.
  std::stable_sort(usable.begin(), usable.end(), [&](const json::object* a, const json::object* b) {
    auto used_a = text_of(*a, "lastUsedAt");
    auto used_b = text_of(*b, "lastUsedAt");
    // Equal times, two empty ones included, fall to createdAt; full ties keep their stored order.
    if (used_a != used_b) return used_a > used_b;
    return text_of(*a, "createdAt") > text_of(*b, "createdAt");
  });
  json::array offered;
  for (const auto* prompt : usable) {
    if (offered.size() == limits::kViewPrompts) break;
    offered.push_back(json::object{
        {"id", text_of(*prompt, "id")}, {"name", text_of(*prompt, "name")}, {"content", text_of(*prompt, "content")}});
  }
  return offered;
}

}  // namespace quillmere::store
