// One JSON document (the settings record, the session history, ...) kept in
// memory and written whole to its file after every change.
#pragma once

#include "store/document_writer.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillmere::store {

class DocumentStore {
 public:
  // Runs a completion on the thread that owns the store (the I/O thread).
  using Post = std::function<void(std::function<void()>)>;
  using Saved = std::function<void(const std::string& error)>;

  DocumentStore(std::filesystem::path path, std::size_t max_bytes, boost::json::value defaults, DocumentWriter& writer,
                Post post);

  // Reads the file. An unreadable file is set aside and the defaults are used;
  // the returned text says what happened (empty when the file was fine or absent).
  std::string load();

  const boost::json::value& document() const { return document_; }
  // The document as JSON text, kept ready for readers that only pass it on.
  const std::string& text() const { return *text_; }
  const std::filesystem::path& path() const { return path_; }
  std::size_t max_bytes() const { return max_bytes_; }

  // Takes the new document at once (later reads see it) and writes it in the
  // background; `saved` runs through `post` once the file is on disk. Returns an
  // error text without changing anything when the document is over the limit.
  std::string replace(boost::json::value document, Saved saved);

 private:
  std::string load_file();

  std::filesystem::path path_;
  std::size_t max_bytes_;
  boost::json::value defaults_;
  boost::json::value document_;
  std::shared_ptr<const std::string> text_;
  DocumentWriter& writer_;
  Post post_;
};

}  // namespace quillmere::store
