#include "store/document_store.hpp"

#include "store/atomic_file.hpp"

#include <boost/json/serialize.hpp>

namespace quillmere::store {

DocumentStore::DocumentStore(std::filesystem::path path, std::size_t max_bytes, boost::json::value defaults,
                             DocumentWriter& writer, Post post)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      defaults_(std::move(defaults)),
      document_(defaults_),
      text_(std::make_shared<const std::string>(boost::json::serialize(document_))),
      writer_(writer),
      post_(std::move(post)) {}

std::string DocumentStore::load() {
  std::string problem = load_file();
  text_ = std::make_shared<const std::string>(boost::json::serialize(document_));
  return problem;
}

std::string DocumentStore::load_file() {
  remove_stale_temporaries(path_);
  LoadResult loaded = load_document(path_, max_bytes_);
  if (loaded.document && loaded.document->kind() == defaults_.kind()) {
    document_ = std::move(*loaded.document);
    return {};
  }
  document_ = defaults_;
  if (loaded.document) {
    // Parsed, but not the kind of document this file holds: keep it aside too.
    std::string rename_error;
    auto aside = set_aside(path_, &rename_error);
    return path_.string() + " holds the wrong kind of JSON value; defaults used, " +
           (aside.empty() ? "could not move it aside: " + rename_error : "the file is kept as " + aside.string());
  }
  if (!loaded.error.empty()) {
    std::string text = loaded.error + "; defaults used";
    if (!loaded.set_aside.empty()) text += ", the unreadable file is kept as " + loaded.set_aside.string();
    return text;
  }
  return {};
}

std::string DocumentStore::replace(boost::json::value document, Saved saved) {
  auto bytes = std::make_shared<std::string>(boost::json::serialize(document));
  if (bytes->size() > max_bytes_) {
    return "document is " + std::to_string(bytes->size()) + " bytes, over the limit of " + std::to_string(max_bytes_) +
           " bytes for " + path_.filename().string();
  }
  document_ = std::move(document);
  text_ = bytes;
  writer_.write(path_, std::move(bytes), [post = post_, saved = std::move(saved)](const std::string& error) {
    if (saved) post([saved, error] { saved(error); });
  });
  return {};
}

}  // namespace quillmere::store
