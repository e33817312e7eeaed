// Images the shell hands to the feedback page where the web view keeps them
// from it: WebKitGTK gives a paste event an empty clipboard and a drop from a
// file manager no files. The page asks over the bridge; these functions decide
// what it gets. An answer entry is the page's image record without its time:
//   {"name", "type", "size", "data" (standard base64)}
// or, for a file the shell will not hand over, {"name", "type", "size", "error"}
// with error "too_large" (and "limit" in bytes) or "unreadable" (and "message").
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell::attachments {

// One pasted or dropped image; a larger one is answered without its bytes.
inline constexpr std::size_t kMaxImageBytes = 20u << 20;
// Files looked at from one drop (more than the page's ten, so its own too-many
// warning still shows); the rest of a larger drop is left out.
inline constexpr std::size_t kMaxDroppedFiles = 16;
// The name a pasted image gets, as a browser names a clipboard file.
inline constexpr std::string_view kPastedImageName = "image.png";
inline constexpr std::string_view kPng = "image/png";

struct ClipboardChoice {
  std::string target;           // the clipboard target to read
  bool convert_to_png = false;  // decode it and hand the page PNG bytes
};

// Which of the clipboard's offered targets to read for an image: image/png as
// it is (byte for byte); else the first other image type, re-encoded as PNG;
// nothing when no image is offered (text alone, say).
std::optional<ClipboardChoice> choose_clipboard_target(std::span<const std::string> offered);

// The answer entry for an image's bytes, or a too_large entry past kMaxImageBytes.
boost::json::value image_entry(std::string_view name, std::string_view type, std::string_view bytes);
boost::json::value too_large_entry(std::string_view name, std::string_view type, std::size_t size);
boost::json::value unreadable_entry(std::string_view name, std::string_view type, std::string_view message);

// The local paths among a drop's URIs (file:// on this host, percent-decoded),
// in drop order, at most kMaxDroppedFiles; other URIs are left out.
std::vector<std::string> local_paths(std::span<const std::string> uris);

// What a file manager dropped on the window, kept for the page to take once.
// The web view asks for a drag's data while it moves over the window, before
// the drop: the offered URIs count only once the drop happens, and only for a
// short while (the page asks while it handles the drop).
class DropRecord {
 public:
  static constexpr long long kClaimWindowMs = 10'000;

  void offered(std::vector<std::string> uris) { offered_ = std::move(uris); }
  void dropped(long long now_ms);
  // The dropped URIs, once; nothing when no drop is waiting or it is too old.
  std::vector<std::string> take(long long now_ms);

 private:
  std::vector<std::string> offered_;
  std::vector<std::string> dropped_;
  long long dropped_at_ms_ = 0;
};

// Reads dropped files: each image becomes an entry (or an error entry when it
// is too large or cannot be read); folders and files of other types are left
// out, as the page leaves them out of any drop.
boost::json::array read_dropped_files(std::span<const std::string> paths);

}  // namespace quillmere::shell::attachments
