// One JSON document (the settings record, the session history, ...) kept in
// memory and written whole to its file after every change.
//
// Several servers may share the file. A read first checks the file's stamp when
// the folder's watch saw it touched, and takes in a newer file written by
// another process, so no read serves a copy older than the disk. A save given a
// merge function combines the document with the file as it is on disk, under
// the file's lock, right before writing, so it does not drop what another
// process saved in between.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "store/change_watch.hpp"
#include "store/document_writer.hpp"
#include "store/file_lock.hpp"

namespace quillmere::store {

class DocumentStore {
 public:
  // Runs a completion on the thread that owns the store (the I/O thread).
  using Post = std::function<void(std::function<void()>)>;
  using Saved = std::function<void(Result<> written)>;
  // The document to keep when `incoming` is saved over `stored`. Runs on the
  // owning thread and on the writer thread, so it must not touch shared state.
  using Merge = std::function<boost::json::value(const boost::json::value& stored, const boost::json::value& incoming)>;
  // Whether a parsed file can be used, else why not.
  using Check = std::function<Result<>(const boost::json::value& document)>;

  DocumentStore(std::filesystem::path path, std::size_t max_bytes, boost::json::value defaults, DocumentWriter& writer,
                Post post);

  // Files that parse but fail `check` are set aside like unreadable ones.
  void set_check(Check check) { check_ = std::move(check); }

  // Reads the file. An unreadable file is set aside and the defaults are used;
  // the error says what happened (success when the file was fine or absent).
  Result<> load();

  // The document, taking in a newer file from another process first.
  const boost::json::value& document();
  // The same as JSON text, kept ready for readers that only pass it on.
  const std::string& text();
  const std::filesystem::path& path() const { return path_; }
  std::size_t max_bytes() const { return max_bytes_; }

  // Takes the new document at once (later reads see it) and writes it in the
  // background; `saved` runs through `post` once the file is on disk. When the
  // newest save fails, the store goes back to what the file holds. With
  // `merge`, the document kept is `merge(current, document)`, and the writer
  // merges it once more with the file under its lock. Refused, with nothing
  // changed, when the document is over the limit.
  Result<> replace(boost::json::value document, Saved saved, const Merge& merge = {});

 private:
  Result<> load_file();
  void refresh();
  void take_in(const FileStamp& now);
  void adopt(boost::json::value document);
  void revert_to_file();

  std::filesystem::path path_;
  ChangeWatch watch_;  // set before the first read, so no change slips between
  bool stale_ = true;  // the file may differ from what the store last saw
  std::size_t max_bytes_;
  boost::json::value defaults_;
  boost::json::value document_;
  std::shared_ptr<const std::string> text_;
  DocumentWriter& writer_;
  Post post_;
  Check check_;
  FileStamp stamp_;  // the file as this store last read or wrote it
  std::size_t writes_pending_ = 0;
  std::uint64_t generation_ = 0;  // counts saves, so only the newest adopts the written file
  Merge last_merge_;
};

}  // namespace quillmere::store
