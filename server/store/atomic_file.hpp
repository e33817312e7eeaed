// Whole-file JSON documents that survive a crash in the middle of a save.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::store {

// Writes `bytes` to `path` through a temporary file in the same folder, fsyncs it,
// renames it over the old file and fsyncs the folder, so readers see either the old
// or the new content and never a torn file.
Result<> write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; an absent file is fine.
Result<> remove_document(const std::filesystem::path& path);

// Removes temporary files of `path` left by saves that were killed midway
// ("<name>.tmp-<pid>" of a process that no longer runs). Returns how many.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to "<name>.corrupt-<UTC time>" so nothing is lost, and says
// where it went (or why it stayed), for the end of a log line.
std::string set_aside_and_tell(const std::filesystem::path& path);

// Reads and parses `path`; nothing when the file is absent. A file that does not
// parse, or is larger than `max_bytes`, is renamed to "<name>.corrupt-<UTC time>"
// so nothing is lost, and the error says why and where it went.
Result<std::optional<boost::json::value>> load_document(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quillmere::store
