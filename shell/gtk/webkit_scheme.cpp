#include "webkit_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "asset_request.hpp"
#include "config.hpp"

namespace quillmere::shell {
namespace {

void finish(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
  // Setting the header set replaces the content type given separately, so the
  // type travels inside the headers as well.
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers())
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const assets::AssetTable*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish(request, answer_asset_request(table, method ? method : "", path ? path : ""));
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
