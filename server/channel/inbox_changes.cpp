#include "channel/inbox_changes.hpp"

#include <string_view>
#include <unordered_map>

namespace quillmere::channel {

InboxChange InboxMirror::catch_up(const std::vector<const sessions::Session*>& waiting) {
  std::unordered_map<std::string_view, const sessions::Session*> now;
  for (const auto* session : waiting) now.emplace(session->id, session);
  InboxChange change;
  std::size_t kept = 0;
  for (const auto& seen : seen_) {
    auto found = now.find(seen.id);
    if (found == now.end()) {
      change.removed.push_back(seen.id);
      continue;
    }
    // The questions that stayed must open the new list, in their old order.
    if (waiting[kept]->id != seen.id) change.reordered = true;
    ++kept;
    if (sessions::inbox_record(*found->second, false) != seen.record) change.updated.push_back(found->second);
  }
  // With the ones that stayed in front, all that follows them is new.
  change.added.assign(waiting.begin() + static_cast<std::ptrdiff_t>(kept), waiting.end());
  seen_.clear();
  for (const auto* session : waiting) seen_.push_back({session->id, sessions::inbox_record(*session, false)});
  return change;
}

}  // namespace quillmere::channel
