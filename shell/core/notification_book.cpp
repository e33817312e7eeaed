/*
 * Keeps the page's notifications in a short list and translates between page ids and desktop ids.
 * For a new notification, replaces must be asked before add, because add erases the entry with the
 * same tag and its desktop id with it. assign fills in the new desktop id later; until then the
 * entry holds 0, which the lookups treat as unknown.
 */
#include "notification_book.hpp"

#include <algorithm>

namespace quillmere::shell {

std::uint32_t NotificationBook::replaces(std::string_view tag) const {
  if (tag.empty()) return 0;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.tag == tag; });
  return it == entries_.end() ? 0 : it->service_id;
}

std::vector<std::uint64_t> NotificationBook::add(std::uint64_t page_id, std::string tag) {
  std::vector<std::uint64_t> dropped;
  if (!tag.empty()) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.tag == tag; });
    if (it != entries_.end()) {
      dropped.push_back(it->page_id);
      entries_.erase(it);
    }
  }
  // Makes room before the push, so the list never passes 32: a full list loses its oldest entry to
  // a new tag, while a replaced tag has already left 31.
  while (entries_.size() >= kMaxTracked) {
    dropped.push_back(entries_.front().page_id);
    entries_.erase(entries_.begin());
  }
  entries_.push_back({page_id, std::move(tag), 0});
  return dropped;
}

bool NotificationBook::assign(std::uint64_t page_id, std::uint32_t service_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.page_id == page_id; });
  if (it == entries_.end()) return false;
  it->service_id = service_id;
  return true;
}

std::optional<std::uint64_t> NotificationBook::page_for(std::uint32_t service_id) const {
  // Without this test, 0 would match the first entry still waiting for its desktop id.
  if (service_id == 0) return std::nullopt;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.service_id == service_id; });
  if (it == entries_.end()) return std::nullopt;
  return it->page_id;
}

std::optional<std::uint32_t> NotificationBook::service_for(std::uint64_t page_id) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.page_id == page_id; });
  if (it == entries_.end() || it->service_id == 0) return std::nullopt;
  return it->service_id;
}

bool NotificationBook::remove_page(std::uint64_t page_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.page_id == page_id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

}  // namespace quillmere::shell
