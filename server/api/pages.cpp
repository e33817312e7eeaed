#include "api/pages.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "api/page_language.hpp"
#include "http/header_text.hpp"

namespace quillmere::api {

// A validator for a page file: the browser keeps the file and asks again with
// If-None-Match, and an unchanged file is answered with 304 and no body, so a
// reload reuses its copy (and the script engine its compiled code). The
// encoding is part of the tag, as the same path has a plain and a Brotli body.
std::string entity_tag(std::string_view body, bool brotli) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : body) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "\"%016llx-%zx%s\"", static_cast<unsigned long long>(hash), body.size(),
                brotli ? "-br" : "");
  return text;
}

namespace {

// tools/pack-page.js names the packed script and style sheet page-<16 hex digits>.
bool packed_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = path.substr(slash + 1);
  if (!name.starts_with("page-") || name.size() < 5 + 16 + 3) return false;
  for (char c : name.substr(5, 16)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  std::string_view rest = name.substr(21);
  return rest == ".js" || rest == ".css";
}

}  // namespace

bool tag_listed(std::string_view if_none_match, std::string_view tag) {
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    std::string_view item = http::trim_blanks(if_none_match.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

Pages::Pages(WebContent& web, sessions::Registry& registry, std::string version, StoredLanguage stored_language)
    : web_(web), registry_(registry), version_(std::move(version)), stored_language_(std::move(stored_language)) {}

namespace {

// The value of `name` in a query ("a=1&lang=en"), or empty.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

void Pages::health(const http::RouteRequest&, const http::Respond& respond) {
  http::Response res;
  res.body = R"({"status":"ok","service":"quillmere","version":")" + version_ + "\"}";
  res.set("Access-Control-Allow-Origin", "*");
  res.set("Cache-Control", "no-store");
  respond(std::move(res));
}

// The page opens its WebSocket on the address it was loaded from, which is a
// forwarded port as often as our own (the guard has checked `host` is a
// loopback name with a numeric port). Older engines do not let 'self' cover
// ws:, hence the explicit sources.
std::string Pages::page_policy(std::string_view host) const {
  std::string port = std::to_string(port_);
  std::string sockets = "ws://127.0.0.1:" + port + " ws://localhost:" + port;
  if (!host.empty() && host.front() != '[') sockets = "ws://" + std::string(host) + " " + sockets;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self' " +
         sockets + "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

void Pages::feedback_page(const http::RouteRequest& request, const http::Respond& respond) {
  http::Response res;
  std::string stored = stored_language_ ? stored_language_() : std::string();
  std::string_view accept_language;
  if (request.headers) {
    auto found = request.headers->find(boost::beast::http::field::accept_language);
    if (found != request.headers->end()) accept_language = found->value();
  }
  auto language = choose_language(query_value(request.query, "lang"), stored, accept_language);
  auto page = web_.page(registry_.current(), language);
  if (!page) {
    spdlog::error("{}", page.error().message);
    res.status = 500;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "The feedback page is missing from this build";
    return respond(std::move(res));
  }
  res.content_type = "text/html; charset=utf-8";
  res.body = std::move(page).value();
  res.set("Content-Security-Policy", page_policy(request.host));
  res.set("Cache-Control", "no-store");
  res.set("Referrer-Policy", "no-referrer");
  respond(std::move(res));
}

void Pages::static_file(const http::RouteRequest& request, const http::Respond& respond) {
  bool br = request.accept_encoding.find("br") != std::string_view::npos;
  auto file = web_.static_file(request.path, br);
  if (!file) return respond(http::error_answer(404, "Not found"));
  std::string tag = entity_tag(file->body, file->brotli);
  bool unchanged = tag_listed(request.if_none_match, tag);
  http::Response res;
  res.status = unchanged ? 304 : 200;
  res.content_type = file->content_type;
  if (!unchanged) res.body = std::move(file->body);
  if (file->brotli) res.set("Content-Encoding", "br");
  res.set("Vary", "Accept-Encoding");
  // Packed page files are named by their content: a new build means a new name.
  res.set("Cache-Control", packed_name(request.path) ? "public, max-age=31536000, immutable" : "no-cache");
  res.set("ETag", tag);
  respond(std::move(res));
}

void Pages::translations(const http::RouteRequest& request, const http::Respond& respond) {
  std::string tables = web_.translations();
  std::string tag = entity_tag(tables, false);
  bool unchanged = tag_listed(request.if_none_match, tag);
  http::Response res;
  res.status = unchanged ? 304 : 200;
  if (!unchanged) res.body = std::move(tables);
  res.set("Cache-Control", "no-cache");
  res.set("ETag", tag);
  respond(std::move(res));
}

}  // namespace quillmere::api
