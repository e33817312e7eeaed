#include "scheme.hpp"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <string>

#include "config.hpp"
#include "content_policy.hpp"

namespace quillmere::shell {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, const std::string& policy) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // Setting the header set replaces the content type given separately, so the
  // type travels inside the headers as well.
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // A page's nonce is fresh per load: never reuse a cached copy.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const assets::AssetTable*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string text_type = "text/plain; charset=utf-8";
  std::string policy(kContentPolicy);
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    spdlog::warn("asset request {} {}: only GET is served", method, raw_path ? raw_path : "");
    finish(request, 405, "Method Not Allowed", "only GET is served here\n", text_type, policy);
    return;
  }
  gchar* decoded = raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr;
  std::string key = decoded ? decoded : "";
  g_free(decoded);
  auto served = key.empty() ? std::nullopt : serve_asset(table, key);
  if (!served) {
    spdlog::warn("asset request {}: no such asset", raw_path ? raw_path : "(no path)");
    finish(request, 404, "Not Found", "no asset " + key + "\n", text_type, policy);
    return;
  }
  spdlog::debug("serving asset {} ({} bytes, {})", key, served->body.size(), served->content_type);
  finish(request, 200, "OK", std::move(served->body), served->content_type, served->content_policy);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table) {
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, const_cast<assets::AssetTable*>(&table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: its pages count as a secure context (fetch to loopback http stays allowed).
  // CORS-enabled: its pages may make cross-origin requests, as the launch page's
  // probe of the feedback server's /health does.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillmere::shell
