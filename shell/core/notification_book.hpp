// Which desktop notification each of the page's notifications became, so that a
// notification replaces the one before it with the same tag (the Web Notifications
// rule), and the desktop's clicks and closes find their way back to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell {

class NotificationBook {
 public:
  // Notifications kept track of at once; beyond it the oldest is forgotten (the page
  // can raise notifications faster than the desktop closes them).
  static constexpr std::size_t kMaxTracked = 32;

  struct Entry {
    std::uint64_t page_id = 0;     // the web view's notification id
    std::string tag;               // empty: replaces nothing
    std::uint32_t service_id = 0;  // the desktop service's id, 0 until it answered
  };

  // The desktop id a new notification with `tag` should replace (0 for none).
  std::uint32_t replaces(std::string_view tag) const;

  // Starts tracking `page_id`; returns the page ids no longer tracked: the one its tag
  // replaces and, past the limit, the oldest.
  std::vector<std::uint64_t> add(std::uint64_t page_id, std::string tag);

  // The desktop answered with its id for `page_id`; false when that page notification
  // is no longer tracked (replaced or closed while the call was under way).
  bool assign(std::uint64_t page_id, std::uint32_t service_id);

  std::optional<std::uint64_t> page_for(std::uint32_t service_id) const;
  std::optional<std::uint32_t> service_for(std::uint64_t page_id) const;

  // Stops tracking; returns whether it was tracked.
  bool remove_page(std::uint64_t page_id);

  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace quillmere::shell
