#include "store/document_store.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/serialize.hpp>

#include "store/atomic_file.hpp"

namespace quillmere::store {

namespace json = boost::json;

DocumentStore::DocumentStore(std::filesystem::path path, std::size_t max_bytes, json::value defaults,
                             DocumentWriter& writer, Post post)
    : path_(std::move(path)),
      watch_(path_),
      max_bytes_(max_bytes),
      defaults_(std::move(defaults)),
      document_(defaults_),
      text_(std::make_shared<const std::string>(json::serialize(document_))),
      writer_(writer),
      post_(std::move(post)) {}

void DocumentStore::adopt(json::value document) {
  document_ = std::move(document);
  text_ = std::make_shared<const std::string>(json::serialize(document_));
}

Result<> DocumentStore::load() {
  auto loaded = load_file();
  text_ = std::make_shared<const std::string>(json::serialize(document_));
  return loaded;
}

Result<> DocumentStore::load_file() {
  remove_stale_temporaries(path_);
  stamp_ = stamp_of(path_);
  auto loaded = load_document(path_, max_bytes_);
  document_ = defaults_;
  if (!loaded) {
    stamp_ = stamp_of(path_);
    return err(loaded.error().message + "; defaults used");
  }
  if (!*loaded) return {};
  json::value& document = **loaded;
  Result<> shape = document.kind() == defaults_.kind() ? (check_ ? check_(document) : Result<>{})
                                                       : err("it holds the wrong kind of JSON value");
  if (shape) {
    document_ = std::move(document);
    return {};
  }
  // Parsed, but not a document of this file: keep it aside too.
  std::string aside = set_aside_and_tell(path_);
  stamp_ = stamp_of(path_);
  return err(path_.string() + " cannot be used (" + shape.error().message + "); defaults used, " + aside);
}

// The file is looked at only when the folder's watch saw it touched, or while
// the last look found it ahead of the store.
void DocumentStore::refresh() {
  if (watch_.maybe_changed()) stale_ = true;
  if (!stale_) return;
  FileStamp now = stamp_of(path_);
  take_in(now);
  // Until the store holds what the file holds (a save of ours still on its
  // way), every read looks at the file again.
  stale_ = stamp_ != now;
}

// Another process wrote the file since this store last saw it: with no save of
// ours on the way, the file is the newest state; with one on the way, a merging
// store combines the two at once (the writer does the same on disk), and a plain
// one keeps its own document, which is what the file will hold next.
void DocumentStore::take_in(const FileStamp& now) {
  if (now == stamp_) return;
  if (writes_pending_ == 0) {
    if (auto loaded = load(); !loaded) spdlog::warn("{}", loaded.error().message);
    return;
  }
  if (!last_merge_) return;
  auto loaded = load_document(path_, max_bytes_);
  if (!loaded || !*loaded || (check_ && !check_(**loaded))) return;
  stamp_ = now;
  adopt(last_merge_(**loaded, document_));
}

// What did not reach the disk is not kept in memory either: reads serve what
// the file holds, so no page is shown a setting that a restart would lose.
void DocumentStore::revert_to_file() {
  if (auto loaded = load(); !loaded) spdlog::warn("{}", loaded.error().message);
}

const json::value& DocumentStore::document() {
  refresh();
  return document_;
}

const std::string& DocumentStore::text() {
  refresh();
  return *text_;
}

Result<> DocumentStore::replace(json::value document, Saved saved, const Merge& merge) {
  if (merge) {
    refresh();
    document = merge(document_, document);
  }
  auto bytes = std::make_shared<std::string>(json::serialize(document));
  if (bytes->size() > max_bytes_) {
    return err("document is " + std::to_string(bytes->size()) + " bytes, over the limit of " +
               std::to_string(max_bytes_) + " bytes for " + path_.filename().string());
  }
  document_ = std::move(document);
  text_ = bytes;
  last_merge_ = merge;
  ++writes_pending_;
  const std::uint64_t generation = ++generation_;

  // The writer merges once more with the file as it is under the lock.
  struct Outcome {
    std::shared_ptr<const json::value> written;
  };
  auto outcome = std::make_shared<Outcome>();
  DocumentWriter::Produce produce = [path = path_, max = max_bytes_, check = check_, merge, bytes,
                                     mine = merge ? std::make_shared<const json::value>(document_) : nullptr,
                                     outcome](std::shared_ptr<const std::string>& out) -> Result<> {
    if (!merge) {
      out = bytes;
      return {};
    }
    json::value merged = *mine;
    auto on_disk = load_document(path, max);
    if (!on_disk) spdlog::warn("{}", on_disk.error().message);
    if (on_disk && *on_disk) {
      if (Result<> usable = check ? check(**on_disk) : Result<>{}) {
        merged = merge(**on_disk, *mine);
      } else {
        spdlog::warn("{} cannot be used ({}); {}", path.string(), usable.error().message, set_aside_and_tell(path));
      }
    }
    auto text = std::make_shared<const std::string>(json::serialize(merged));
    if (text->size() > max) {
      return err("merged document is " + std::to_string(text->size()) + " bytes, over the limit of " +
                 std::to_string(max));
    }
    outcome->written = std::make_shared<const json::value>(std::move(merged));
    out = text;
    return {};
  };
  writer_.write(path_, std::move(produce),
                [this, post = post_, saved = std::move(saved), generation, outcome](const Result<>& written,
                                                                                    const FileStamp& stamp) {
                  post([this, saved, written, stamp, generation, outcome] {
                    --writes_pending_;
                    if (generation == generation_) {
                      if (written) {
                        stamp_ = stamp;
                        if (outcome->written) adopt(*outcome->written);
                      } else {
                        revert_to_file();
                      }
                    }
                    if (saved) saved(written);
                  });
                });
  return {};
}

}  // namespace quillmere::store
