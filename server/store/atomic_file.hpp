// Whole-file JSON documents that survive a crash in the middle of a save.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::store {

// Writes `bytes` to `path` through a temporary file in the same folder, fsyncs it,
// renames it over the old file and fsyncs the folder, so readers see either the old
// or the new content and never a torn file. Returns an error text, empty on success.
std::string write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; an absent file is fine. Returns an error text, empty on success.
std::string remove_document(const std::filesystem::path& path);

struct LoadResult {
  std::optional<boost::json::value> document;  // nothing when the file is absent or was set aside
  std::string error;                           // why the file could not be used, empty when fine
  std::filesystem::path set_aside;             // where an unreadable file was moved
};

// Removes temporary files of `path` left by saves that were killed midway
// ("<name>.tmp-<pid>" of a process that no longer runs). Returns how many.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to "<name>.corrupt-<UTC time>"; returns the new path, empty on failure.
std::filesystem::path set_aside(const std::filesystem::path& path, std::string* error);

// Reads and parses `path`. A file that does not parse, or is larger than `max_bytes`,
// is renamed to "<name>.corrupt-<UTC time>" so nothing is lost, and nothing is returned.
LoadResult load_document(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quillmere::store
