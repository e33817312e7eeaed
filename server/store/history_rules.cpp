#include "store/history_rules.hpp"

#include <algorithm>
#include <array>
#include <boost/json/object.hpp>
#include <cmath>
#include <map>
#include <string>

namespace quillmere::store::history {

namespace json = boost::json;

namespace {

constexpr const char* kClearedAt = "cleared_at";

double seconds_of(const json::value* value) {
  if (!value || !value->is_number()) return 0;
  double t = value->to_number<double>();
  return t > 1e12 ? t / 1000 : t;
}

double field(const json::value& record, const char* key) {
  return record.is_object() ? seconds_of(record.get_object().if_contains(key)) : 0;
}

// When a record began: `created_at`, else the nearest time it has.
double began(const json::value& record) {
  for (const char* key : {"created_at", "saved_at", "completed_at"}) {
    if (double t = field(record, key); t > 0) return t;
  }
  return 0;
}

// Newest first by creation, as the page lists them. Times are whole seconds,
// so records begun in the same second are ordered by the later answer, then the
// later save; records equal in all three keep the order the page posted (its
// list is newest first: each finished session goes to its front).
bool newer(const json::value& a, const json::value& b) {
  std::array<double, 3> ta{began(a), field(a, "completed_at"), field(a, "saved_at")};
  std::array<double, 3> tb{began(b), field(b, "completed_at"), field(b, "saved_at")};
  return ta > tb;
}

const json::array* sessions_of(const json::value& document) {
  if (!document.is_object()) return nullptr;
  auto* list = document.get_object().if_contains("sessions");
  return list && list->is_array() ? &list->get_array() : nullptr;
}

std::string id_of(const json::value& record) {
  if (!record.is_object()) return {};
  auto* id = record.get_object().if_contains("session_id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

}  // namespace

Result<> check_shape(const json::value& document) {
  const json::array* list = sessions_of(document);
  if (!list) return err("it is not an object with a `sessions` list");
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (id_of((*list)[i]).empty()) return err("record " + std::to_string(i) + " has no text `session_id`");
  }
  return {};
}

double record_time(const json::value& record) {
  for (const char* key : {"saved_at", "completed_at", "created_at"}) {
    if (double t = field(record, key); t > 0) return t;
  }
  return 0;
}

double cleared_at(const json::value& document) {
  return document.is_object() ? seconds_of(document.get_object().if_contains(kClearedAt)) : 0;
}

json::array visible(json::array records, double cleared, const Policy& policy) {
  json::array kept;
  for (auto& record : records) {
    // A clear removes every session that began before it, however often a page
    // files it again afterwards (a reloaded page re-files its answered session).
    double began = field(record, "created_at");
    if ((began > 0 ? began : record_time(record)) < cleared) continue;
    if (policy.now - record_time(record) >= policy.retention_seconds) continue;
    kept.push_back(std::move(record));
  }
  std::stable_sort(kept.begin(), kept.end(), newer);
  if (kept.size() > limits::kHistoryKept) kept.resize(limits::kHistoryKept);
  return kept;
}

json::value merge(const json::value& base, const json::value& incoming, const Policy& policy) {
  double cleared = std::max(cleared_at(base), cleared_at(incoming));
  // Records carry whole seconds, so one saved in the very second of a clear
  // counts as older than it: a clear never leaves a record behind.
  if (policy.clear) cleared = std::max(cleared, policy.now);

  json::array records;
  std::map<std::string, std::size_t> index;
  // The incoming list first, so records that tie on every time keep its order;
  // a stored copy replaces an incoming one only when saved later.
  auto add = [&](const json::value& record) {
    std::string id = id_of(record);
    if (id.empty()) return;
    auto [it, inserted] = index.try_emplace(id, records.size());
    if (inserted) {
      records.push_back(record);
    } else if (field(record, "saved_at") > field(records[it->second], "saved_at")) {
      records[it->second] = record;
    }
  };
  if (const json::array* list = sessions_of(incoming)) {
    for (const auto& record : *list) add(record);
  }
  if (!policy.clear) {
    if (const json::array* list = sessions_of(base)) {
      for (const auto& record : *list) add(record);
    }
  }

  json::object result = incoming.is_object() ? incoming.get_object() : json::object{};
  result["sessions"] = visible(std::move(records), cleared, policy);
  if (cleared > 0) {
    result[kClearedAt] = cleared;
  } else {
    result.erase(kClearedAt);
  }
  return result;
}

}  // namespace quillmere::store::history
