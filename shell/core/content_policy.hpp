// The content policy the shell serves its own pages under, and the per-load
// extension of it for an HTML page: the hashes of the page's inline scripts
// (recorded when the asset table was built) and a fresh nonce for its style element.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "asset_table.hpp"

namespace quillmere::shell {

inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self' ws: wss: http: https:; font-src 'self' data:;";

// The value of a page's style nonce placeholder: an HTML page writes
//   <style nonce="__QUILLMERE_STYLE_NONCE__">
// and each load replaces the value inside that <style> tag with the load's nonce.
// The token outside a <style ...> start tag is left alone (an inline script that
// mentions it keeps its recorded hash).
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLMERE_STYLE_NONCE__";

// The base policy with each "sha256-..." hash added to script-src and the nonce
// added to style-src, each quoted as a source expression.
std::string extend_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce);

// 128 random bits from the system's random source, base64: a fresh nonce per load.
std::string make_nonce();

// The page with the placeholder value of every <style> start tag replaced by `nonce`.
std::string fill_style_nonce(std::string_view html, std::string_view nonce);

// One asset, ready to send: bytes, Content-Type and the policy header.
struct ServedAsset {
  std::string body;
  std::string content_type;
  std::string content_policy;
};

// Looks `key` up and prepares it. HTML pages get their script hashes and a fresh
// style nonce (placed in the page and in the policy); other files the base policy.
// Nothing when the key is absent from the table.
std::optional<ServedAsset> serve_asset(const assets::AssetTable& table, std::string_view key);

}  // namespace quillmere::shell
