/*
 * Builds the JSON records for images that reach the shell by clipboard or by drop. DropRecord
 * holds a drop's URIs, local_paths turns URIs into paths, and read_dropped_files reads the paths
 * one after another. Files that turn out to be images end in one of the three entry builders,
 * which share the name, type and size fields; the rest vanish without an entry.
 */
#include "attachments.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quillmere::shell::attachments {
namespace json = boost::json;
namespace fs = std::filesystem;
namespace {

// Enough of a file's start for the type guess to see its signature.
constexpr std::size_t kSniffBytes = 4096;

bool is_image_type(std::string_view type) {
  return type.starts_with("image/");
}

// GLib allocates the text, so it is copied and then freed. Output grows by a third, in groups of
// four: 5 bytes give 8 characters.
std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = encoded;
  g_free(encoded);
  return out;
}

// The media type of a file from its name and first bytes ("" when unknown).
std::string guess_type(const std::string& name, std::string_view start) {
  // GLib requires no certainty here: the guess is used whatever this flag says. With an empty
  // start, the name alone decides.
  gboolean uncertain = FALSE;
  gchar* content_type =
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(start.data()), start.size(), &uncertain);
  gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
  std::string out = mime ? mime : "";
  g_free(mime);
  g_free(content_type);
  return out;
}

// A short read is normal: the buffer is trimmed to what arrived, so a 1000-byte file read with a
// limit of 4096 gives 1000 bytes. The stream is then in a failed state, and a second call returns
// an empty string.
std::string read_up_to(std::ifstream& in, std::size_t limit) {
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<json::value> read_dropped_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;  // folders and the like are no attachment
  const std::string name = fs::path(path).filename().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Without bytes only the name can tell the type, so an unopenable "a.png" is reported while
    // "a.txt" is left out.
    std::string type = guess_type(name, {});
    if (!is_image_type(type)) return std::nullopt;
    return unreadable_entry(name, type, "cannot open " + path);
  }
  std::string start = read_up_to(in, kSniffBytes);
  const std::string type = guess_type(name, start);
  // Tested before the size, so a huge file of another type is left out instead of being reported
  // as too large.
  if (!is_image_type(type)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return unreadable_entry(name, type, "cannot read the size of " + path + ": " + ec.message());
  if (size > kMaxImageBytes) return too_large_entry(name, type, size);
  // Asks for one byte past the limit so that growth after the size check shows up: with 4096 bytes
  // already read, at most 20967425 more are taken.
  std::string rest = read_up_to(in, kMaxImageBytes + 1 - start.size());
  // Reaching the end of the file sets other flags; bad() is kept for a real read error.
  if (in.bad()) return unreadable_entry(name, type, "reading " + path + " failed");
  start += rest;
  if (start.size() > kMaxImageBytes) return too_large_entry(name, type, start.size());  // grew while read
  return image_entry(name, type, start);
}

}  // namespace

std::optional<ClipboardChoice> choose_clipboard_target(std::span<const std::string> offered) {
  // A full pass for PNG comes first, so it wins even when listed after image/jpeg.
  for (const auto& target : offered)
    if (target == kPng) return ClipboardChoice{target, false};
  for (const auto& target : offered)
    if (is_image_type(target)) return ClipboardChoice{target, true};
  return std::nullopt;
}

json::value image_entry(std::string_view name, std::string_view type, std::string_view bytes) {
  if (bytes.size() > kMaxImageBytes) return too_large_entry(name, type, bytes.size());
  return json::object{{"name", name}, {"type", type}, {"size", bytes.size()}, {"data", base64(bytes)}};
}

json::value too_large_entry(std::string_view name, std::string_view type, std::size_t size) {
  return json::object{
      {"name", name}, {"type", type}, {"size", size}, {"error", "too_large"}, {"limit", kMaxImageBytes}};
}

json::value unreadable_entry(std::string_view name, std::string_view type, std::string_view message) {
  return json::object{{"name", name}, {"type", type}, {"size", 0}, {"error", "unreadable"}, {"message", message}};
}

std::vector<std::string> local_paths(std::span<const std::string> uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    // Counts accepted paths, so skipped URIs do not use up places.
    if (paths.size() == kMaxDroppedFiles) break;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);  // null for anything but file://
    bool here = !host || g_ascii_strcasecmp(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
    if (path && here) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void DropRecord::dropped(long long now_ms) {
  // Copied, not moved: offered_ stays until the next offer. A second drop replaces one not yet
  // taken.
  dropped_ = offered_;
  dropped_at_ms_ = now_ms;
}

std::vector<std::string> DropRecord::take(long long now_ms) {
  std::vector<std::string> out;
  // The swap empties the record even when the claim is too late. For a drop at 1000, a claim at
  // 11000 still gets the URIs; one at 11001 gets none, and neither can be repeated.
  out.swap(dropped_);
  if (now_ms - dropped_at_ms_ > kClaimWindowMs) out.clear();
  return out;
}

json::array read_dropped_files(std::span<const std::string> paths) {
  json::array entries;
  for (const auto& path : paths)
    if (auto entry = read_dropped_file(path)) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace quillmere::shell::attachments
