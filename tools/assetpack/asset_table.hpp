// An immutable table of embedded files, generated at build time by assetpack.
// Keys are sorted so lookup is a binary search; nothing is built at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::assets {

struct Asset {
  std::string_view key;     // "/css/styles.css": path in the folder, "/" separators, leading "/"
  std::string_view brotli;  // the file's bytes, Brotli-compressed (quality 11)
  std::size_t size;         // length of the original file
  std::span<const std::string_view> inline_script_hashes;  // "sha256-<base64>" per inline script (HTML only)
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> sorted_entries) : entries_(sorted_entries) {}

  // The entry with exactly this key, or nullptr.
  const Asset* find(std::string_view key) const;

  // The decompressed bytes of the entry, or nothing when the key is absent
  // (or, which a correct build never produces, when the bytes do not decode).
  std::optional<std::string> read(std::string_view key) const;

  std::span<const Asset> entries() const { return entries_; }

 private:
  std::span<const Asset> entries_;
};

// Decompresses one entry; nothing when the Brotli stream is damaged.
std::optional<std::string> decompress(const Asset& asset);

// The Content-Type header value for a key, chosen from its file extension.
std::string_view content_type_for(std::string_view key);

}  // namespace quillmere::assets
