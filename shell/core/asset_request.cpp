/*
 * Turns a method and a raw path into a complete response: method check, percent-decoding, then the
 * table lookup. Refusals are built by one helper, so they carry the same set of headers as a
 * served asset, with kContentPolicy in place of the asset's own policy.
 */
#include "asset_request.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include "content_policy.hpp"

namespace quillmere::shell {
namespace {

AssetResponse plain(int status, std::string reason, std::string body) {
  return {status, std::move(reason), std::move(body), "text/plain; charset=utf-8", std::string(kContentPolicy)};
}

}  // namespace

// The views point into this response's strings, so the list must not outlive the response.
std::vector<std::pair<std::string_view, std::string_view>> AssetResponse::headers() const {
  return {
      {"Content-Type", content_type},
      {"Content-Security-Policy", content_policy},
      // A page's nonce is fresh per load: never reuse a cached copy.
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
}

AssetResponse answer_asset_request(const assets::AssetTable& table, std::string_view method,
                                   std::string_view raw_path) {
  if (!method.empty() && method != "GET" && method != "HEAD") {
    spdlog::warn("asset request {} {}: only GET is served", method, raw_path);
    return plain(405, "Method Not Allowed", "only GET is served here\n");
  }
  std::string path(raw_path);
  // Null comes back for a malformed escape or an encoded zero byte; the key is then empty and ends
  // in the 404 below.
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string key = decoded ? decoded : "";
  g_free(decoded);
  auto served = key.empty() ? std::nullopt : serve_asset(table, key);
  if (!served) {
    spdlog::warn("asset request {}: no such asset", raw_path.empty() ? "(no path)" : raw_path);
    return plain(404, "Not Found", "no asset " + key + "\n");
  }
  // Logged before the return, which moves these strings away.
  spdlog::debug("serving asset {} ({} bytes, {})", key, served->body.size(), served->content_type);
  return {200, "OK", std::move(served->body), std::move(served->content_type), std::move(served->content_policy)};
}

}  // namespace quillmere::shell
