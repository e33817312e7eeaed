#include "store/kept_replies.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/json.hpp>
#include <memory>
#include <utility>

#include "limits.hpp"
#include "store/atomic_file.hpp"

namespace quillmere::store {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kSuffix = ".json";

// Session ids are ours, but a file name is built only from what is safe in one.
bool safe_name(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::string text_of(const json::object& record, std::string_view key) {
  auto* value = record.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

Result<KeptReplies::Kept> read_kept(const json::value& document) {
  if (!document.is_object()) return err("not a JSON object");
  const auto& record = document.get_object();
  KeptReplies::Kept kept;
  kept.question.id = text_of(record, "session_id");
  kept.question.project_directory = text_of(record, "project_directory");
  kept.question.summary = text_of(record, "summary");
  kept.question.asked_by = text_of(record, "asked_by");
  if (!safe_name(kept.question.id)) return err("no usable `session_id`");
  auto* at = record.if_contains("kept_at");
  if (!at || !at->is_number()) return err("no `kept_at` time");
  kept.kept_at = at->to_number<double>();
  auto* reply = record.if_contains("reply");
  if (!reply || !reply->is_object()) return err("no `reply` record");
  kept.reply.text = text_of(reply->get_object(), "text");
  kept.reply.session_id = kept.question.id;
  if (auto* images = reply->get_object().if_contains("images"); images && images->is_array()) {
    kept.reply.images = images->get_array();
  }
  return kept;
}

}  // namespace

KeptReplies::KeptReplies(fs::path folder, DocumentWriter& writer) : folder_(std::move(folder)), writer_(writer) {}

fs::path KeptReplies::file_for(std::string_view session_id) const {
  return folder_ / (std::string(session_id) + std::string(kSuffix));
}

void KeptReplies::save(const Kept& kept) {
  if (!safe_name(kept.question.id)) {
    spdlog::error("a kept reply for session `{}` is not written to disk: the id is not a safe file name",
                  kept.question.id);
    return;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    spdlog::error("the kept reply of session {} stays in memory only: {} cannot be made ({})", kept.question.id,
                  folder_.string(), ec.message());
    return;
  }
  json::object record{
      {"session_id", kept.question.id},
      {"project_directory", kept.question.project_directory},
      {"summary", kept.question.summary},
      {"asked_by", kept.question.asked_by},
      {"kept_at", kept.kept_at},
      {"reply", json::object{{"text", kept.reply.text}, {"images", kept.reply.images}}},
  };
  auto bytes = std::make_shared<const std::string>(json::serialize(record));
  writer_.write(file_for(kept.question.id), std::move(bytes), [id = kept.question.id](const Result<>& written) {
    if (!written) spdlog::error("the kept reply of session {} stays in memory only: {}", id, written.error().message);
  });
}

void KeptReplies::remove(std::string_view session_id) {
  if (!safe_name(session_id)) return;
  writer_.write(file_for(session_id), nullptr, [id = std::string(session_id)](const Result<>& removed) {
    if (!removed)
      spdlog::warn("the kept reply of session {} was taken, but its file stays: {}", id, removed.error().message);
  });
}

std::vector<KeptReplies::Kept> KeptReplies::load_all() const {
  std::vector<Kept> all;
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return all;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const auto& path = entry.path();
    if (path.extension() != kSuffix) continue;
    auto loaded = load_document(path, limits::kKeptReplyFile);
    if (!loaded) {
      spdlog::error("a kept reply could not be read: {}", loaded.error().message);
      continue;
    }
    if (!*loaded) continue;  // removed meanwhile
    auto kept = read_kept(**loaded);
    if (!kept) {
      spdlog::error("the kept reply {} is unusable ({}); {}", path.string(), kept.error().message,
                    set_aside_and_tell(path));
      continue;
    }
    all.push_back(std::move(kept).value());
  }
  if (ec) spdlog::error("the kept replies in {} could not all be listed: {}", folder_.string(), ec.message());
  std::sort(all.begin(), all.end(), [](const Kept& a, const Kept& b) { return a.kept_at < b.kept_at; });
  return all;
}

}  // namespace quillmere::store
