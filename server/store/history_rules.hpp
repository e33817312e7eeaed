// The rules of the stored session history, shared by every server that uses
// one data folder: how two versions of the history merge, what a clear does,
// which records are kept (retention and cap), and what a history file must hold.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <string>

#include "common/result.hpp"
#include "limits.hpp"

namespace quillmere::store::history {

inline constexpr double kDefaultRetentionHours = 72;

struct Policy {
  double now = 0;  // Unix seconds
  double retention_seconds = kDefaultRetentionHours * 3600;
  bool clear = false;  // this save empties the history
};

// Whether `document` can be used as a history file (else why not): an object
// whose `sessions` is a list of objects, each with a text `session_id`.
Result<> check_shape(const boost::json::value& document);

// A record's last save time for retention and clearing: `saved_at`, else
// `completed_at`, else `created_at` (milliseconds read as such); 0 when none.
double record_time(const boost::json::value& record);

// `incoming` saved over `base`. Records are matched by `session_id`: one known
// to both sides keeps the side saved later (`saved_at`; `incoming` on a tie),
// and a record only `base` holds is kept, so no save drops another's records.
// Records go only by rule: a clear removes every session that began before it
// (also when a copy is saved again later), retention removes records saved
// long ago, and only the newest limits::kHistoryKept are kept; records that tie on every
// time keep the order of `incoming` (the page's list, newest first). Other fields
// come from `incoming`.
boost::json::value merge(const boost::json::value& base, const boost::json::value& incoming, const Policy& policy);

// The moment of the last clear recorded in `document`, 0 when none.
double cleared_at(const boost::json::value& document);

// `records` with the clear, retention and cap applied, newest first: by when
// they began, then were answered, then saved (whole seconds, so these tie);
// records equal in all three keep their order in `records`.
boost::json::array visible(boost::json::array records, double cleared_at, const Policy& policy);

}  // namespace quillmere::store::history
