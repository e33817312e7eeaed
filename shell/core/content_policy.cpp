/*
 * Turns an entry of the asset table into a body, a content type and a policy header. serve_asset
 * finds and decompresses the entry; for an HTML key it draws one nonce and uses it twice, in the
 * page through fill_style_nonce and in the header through extend_policy. The two copies must
 * match, or the browser refuses the page's style element.
 */
#include "content_policy.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <random>

namespace quillmere::shell {
namespace {

// Inserts `extra` (already with a leading space) at the end of directive `name`.
void append_to_directive(std::string& policy, std::string_view name, const std::string& extra) {
  if (extra.empty()) return;
  std::string head = std::string(name) + " ";
  std::size_t start = policy.starts_with(head) ? 0 : policy.find("; " + head);
  if (start == std::string::npos) return;  // the base policy always carries both directives
  // A directive past the start is found by the semicolon before it, which this search must skip.
  // For script-src the match is at 18, so the search begins at 20 and stops at the directive's own
  // end.
  std::size_t end = policy.find(';', start == 0 ? 0 : start + 2);
  policy.insert(end == std::string::npos ? policy.size() : end, extra);
}

bool ascii_iequals_prefix(std::string_view text, std::size_t at, std::string_view prefix) {
  // Needs at <= text.size(), since the unsigned subtraction would wrap otherwise. The prefix must
  // be lower case, as only the text is folded.
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(text[at + i]) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string extend_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce) {
  std::string policy(kContentPolicy);
  std::string scripts;
  for (auto hash : script_hashes) scripts.append(" '").append(hash).append("'");
  // Browsers with CSP Level 2 ignore 'unsafe-inline' in a directive that holds a hash or nonce.
  // With no hashes, script-src stays as it was.
  append_to_directive(policy, "script-src", scripts);
  if (!style_nonce.empty()) append_to_directive(policy, "style-src", " 'nonce-" + std::string(style_nonce) + "'");
  return policy;
}

std::string make_nonce() {
  std::random_device source;  // the kernel's random source on Linux (getrandom)
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Sixteen bytes become 24 base64 characters, in memory that g_free has to release.
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string nonce(encoded);
  g_free(encoded);
  return nonce;
}

std::string fill_style_nonce(std::string_view html, std::string_view nonce) {
  std::string out;
  out.reserve(html.size() + 32);
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t open = html.find('<', pos);
    if (open == std::string_view::npos) break;
    // "<style" followed by a space, a slash or ">" starts a style element's tag.
    bool is_style = ascii_iequals_prefix(html, open, "<style") && open + 6 < html.size() &&
                    (g_ascii_isspace(html[open + 6]) || html[open + 6] == '>' || html[open + 6] == '/');
    if (!is_style) {
      out.append(html.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    std::size_t close = html.find('>', open);
    // An unclosed tag runs to the end of the page; size - 1 puts pos exactly at html.size(), which
    // ends the loop.
    if (close == std::string_view::npos) close = html.size() - 1;
    std::string tag(html.substr(open, close + 1 - open));
    for (std::size_t at = tag.find(kStyleNoncePlaceholder); at != std::string::npos;
         at = tag.find(kStyleNoncePlaceholder, at + nonce.size()))
      tag.replace(at, kStyleNoncePlaceholder.size(), nonce);
    out.append(html.substr(pos, open - pos)).append(tag);
    pos = close + 1;
  }
  if (pos < html.size()) out.append(html.substr(pos));
  return out;
}

std::optional<ServedAsset> serve_asset(const assets::AssetTable& table, std::string_view key) {
  const assets::Asset* asset = table.find(key);
  if (!asset) return std::nullopt;
  auto bytes = assets::decompress(*asset);
  // To the caller a failed decompression looks the same as an unknown key.
  if (!bytes) return std::nullopt;
  ServedAsset served{std::move(*bytes), std::string(assets::content_type_for(key)), std::string(kContentPolicy)};
  if (key.ends_with(".html")) {
    std::string nonce = make_nonce();
    served.body = fill_style_nonce(served.body, nonce);
    served.content_policy = extend_policy(asset->inline_script_hashes, nonce);
  }
  return served;
}

}  // namespace quillmere::shell
