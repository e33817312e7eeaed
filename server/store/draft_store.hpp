// Unsent replies, one per project: the text and images the person had started,
// kept in the data folder until the reply is sent, so a new question, a reload
// or a restarted server (on another port) finds them again.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "limits.hpp"
#include "store/document_writer.hpp"

namespace quillmere::store {

class DraftStore {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Saved = std::function<void(Result<> written)>;

  // What the person had started for a project.
  struct Started {
    std::size_t characters = 0;  // Unicode characters of the text
    std::size_t images = 0;
  };

  // `folder` holds one file per project; `post` runs completions on the store's thread.
  DraftStore(std::filesystem::path folder, DocumentWriter& writer, Post post);

  // The file a project's draft lives in (named by a hash, so any path is a safe name).
  std::filesystem::path file_for(std::string_view project) const;

  // Checks a draft as the page sends it ({project_directory, text, images,
  // omitted_images}), or why it is unusable.
  static Result<> check(const boost::json::object& draft);

  // Stores a checked draft, or drops the project's draft when it holds neither
  // text nor images. Refused (nothing changed) when it is too big; `saved` runs
  // through `post` once the disk has it.
  Result<> save(boost::json::object draft, Saved saved);

  // The project's draft as last saved by any server sharing the folder, or
  // nothing. A file that cannot be read is set aside and the error says so.
  Result<std::optional<boost::json::object>> load(std::string_view project);

  // How much of a reply the person had started, or nothing.
  std::optional<Started> started(std::string_view project);

 private:
  std::filesystem::path folder_;
  DocumentWriter& writer_;
  Post post_;
  // Saves handed to the writer and not yet on disk, newest per file (null bytes:
  // a removal), so reads never see an older draft than the last save.
  struct Unwritten {
    std::shared_ptr<const std::string> bytes;
    std::uint64_t generation = 0;
  };
  std::map<std::filesystem::path, Unwritten> unwritten_;
  std::uint64_t generation_ = 0;
};

// Counts the Unicode characters of UTF-8 text (bytes that do not start a character are skipped).
std::size_t count_characters(std::string_view text);

}  // namespace quillmere::store
