// What the pages were last told about the waiting questions, and what changed
// since: after its first whole list a page hears only of the questions that
// came, went or changed, never the whole inbox again (each summary may be
// megabytes, and a hundred may wait).
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "sessions/session.hpp"

namespace quillmere::channel {

struct InboxChange {
  std::vector<const sessions::Session*> added;    // new at the end of the list, oldest first
  std::vector<std::string> removed;               // ids of the questions that no longer wait
  std::vector<const sessions::Session*> updated;  // still waiting, with another record (a call took it up or let go)
  // The questions that stayed are not in their old order, or a new one is not at
  // the end: no list of additions says that, so the pages need the whole list.
  bool reordered = false;
  bool empty() const { return added.empty() && removed.empty() && updated.empty() && !reordered; }
};

class InboxMirror {
 public:
  // What changed from the list last seen to `waiting` (oldest first), which
  // becomes the list seen.
  InboxChange catch_up(const std::vector<const sessions::Session*>& waiting);

 private:
  struct Seen {
    std::string id;
    // Its record without the summary: a question's summary never changes, and
    // comparing megabytes on every change would cost what sending them did.
    boost::json::object record;
  };
  std::vector<Seen> seen_;  // oldest first
};

}  // namespace quillmere::channel
