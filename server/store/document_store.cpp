#include "store/document_store.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/serialize.hpp>

#include "store/atomic_file.hpp"

namespace quillmere::store {

namespace json = boost::json;

DocumentStore::DocumentStore(std::filesystem::path path, std::size_t max_bytes, json::value defaults,
                             DocumentWriter& writer, Post post)
    : path_(std::move(path)),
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
  std::string problem = load_file();
  text_ = std::make_shared<const std::string>(json::serialize(document_));
  if (!problem.empty()) return err(problem);
  return {};
}

std::string DocumentStore::load_file() {
  remove_stale_temporaries(path_);
  stamp_ = stamp_of(path_);
  LoadResult loaded = load_document(path_, max_bytes_);
  std::string shape;
  if (loaded.document) {
    if (loaded.document->kind() != defaults_.kind()) {
      shape = "it holds the wrong kind of JSON value";
    } else if (check_) {
      shape = check_(*loaded.document);
    }
    if (shape.empty()) {
      document_ = std::move(*loaded.document);
      return {};
    }
  }
  document_ = defaults_;
  if (loaded.document) {
    // Parsed, but not a document of this file: keep it aside too.
    std::string rename_error;
    auto aside = set_aside(path_, &rename_error);
    stamp_ = stamp_of(path_);
    return path_.string() + " cannot be used (" + shape + "); defaults used, " +
           (aside.empty() ? "could not move it aside: " + rename_error : "the file is kept as " + aside.string());
  }
  if (!loaded.error.empty()) {
    stamp_ = stamp_of(path_);
    std::string text = loaded.error + "; defaults used";
    if (!loaded.set_aside.empty()) text += ", the unreadable file is kept as " + loaded.set_aside.string();
    return text;
  }
  return {};
}

// Another process wrote the file since this store last saw it: with no save of
// ours on the way, the file is the newest state; with one on the way, a merging
// store combines the two at once (the writer does the same on disk), and a plain
// one keeps its own document, which is what the file will hold next.
void DocumentStore::refresh() {
  FileStamp now = stamp_of(path_);
  if (now == stamp_) return;
  if (writes_pending_ == 0) {
    if (auto loaded = load(); !loaded) spdlog::warn("{}", loaded.error().message);
    return;
  }
  if (!last_merge_) return;
  LoadResult loaded = load_document(path_, max_bytes_);
  if (!loaded.document || (check_ && !check_(*loaded.document).empty())) return;
  stamp_ = now;
  adopt(last_merge_(*loaded.document, document_));
}

const json::value& DocumentStore::document() {
  refresh();
  return document_;
}

const std::string& DocumentStore::text() {
  refresh();
  return *text_;
}

Result<> DocumentStore::replace(json::value document, Saved saved, Merge merge) {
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
                                     outcome](std::shared_ptr<const std::string>& out) -> std::string {
    if (!merge) {
      out = bytes;
      return {};
    }
    json::value merged = *mine;
    LoadResult on_disk = load_document(path, max);
    if (!on_disk.error.empty()) spdlog::warn("{}", on_disk.error);
    if (on_disk.document) {
      std::string problem = check ? check(*on_disk.document) : std::string();
      if (problem.empty()) {
        merged = merge(*on_disk.document, *mine);
      } else {
        std::string rename_error;
        auto aside = set_aside(path, &rename_error);
        spdlog::warn("{} cannot be used ({}); {}", path.string(), problem,
                     aside.empty() ? "could not move it aside: " + rename_error : "kept as " + aside.string());
      }
    }
    auto text = std::make_shared<const std::string>(json::serialize(merged));
    if (text->size() > max) {
      return "merged document is " + std::to_string(text->size()) + " bytes, over the limit of " + std::to_string(max);
    }
    outcome->written = std::make_shared<const json::value>(std::move(merged));
    out = text;
    return {};
  };
  writer_.write(path_, std::move(produce),
                [this, post = post_, saved = std::move(saved), generation, outcome](const std::string& error,
                                                                                    const FileStamp& stamp) {
                  post([this, saved, error, stamp, generation, outcome] {
                    --writes_pending_;
                    if (error.empty() && generation == generation_) {
                      stamp_ = stamp;
                      if (outcome->written) adopt(*outcome->written);
                    }
                    if (saved) saved(error.empty() ? Result<>{} : err(error));
                  });
                });
  return {};
}

}  // namespace quillmere::store
