/*
 * Turns address text into decisions: whether a window may be sent to it, and whether a page
 * belongs to a trusted origin. Both questions first go through parse_absolute, which rejects
 * malformed text before GLib's parser sees it. origin_of then reduces an address to one canonical
 * spelling, so TrustedOrigins can compare plain strings; a value that yields no origin is not
 * trusted.
 */
#include "web_url.hpp"

#include <glib.h>

#include <memory>

#include "config.hpp"

namespace quillmere::shell {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

Result<UriPtr> parse_absolute(std::string_view value) {
  if (value.empty()) return err("the address is empty");
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
    return err("the address is not valid UTF-8");
  // The unsigned type matters: where char is signed, UTF-8 bytes such as 0xC3 would be negative
  // and meet the <= 0x20 test.
  for (unsigned char c : value)
    if (c <= 0x20 || c == 0x7f) return err("the address contains a space or a control character");
  // A string_view need not end in a NUL, which g_uri_parse requires.
  std::string text(value);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string why = error ? error->message : "unknown parse error";
    g_clear_error(&error);
    return err("not an absolute URL (" + why + ")");
  }
  return UriPtr(uri);
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

}  // namespace

Result<std::string> parse_navigable_url(std::string_view value) {
  auto uri = parse_absolute(value);
  if (!uri) return uri.error();
  std::string scheme = g_uri_get_scheme(uri.value().get());
  if (scheme != "http" && scheme != "https")
    return err("scheme \"" + scheme + "\" is not http or https (write it as http://host:port/)");
  const char* host = g_uri_get_host(uri.value().get());
  if (!host || !*host) return err("the address has no host");
  return std::string(value);
}

Result<std::string> origin_of(std::string_view url) {
  auto uri = parse_absolute(url);
  if (!uri) return uri.error();
  GUri* u = uri.value().get();
  const char* host = g_uri_get_host(u);
  if (!host || !*host) return err("the address has no host");
  std::string scheme = g_uri_get_scheme(u);
  for (auto& c : scheme) c = g_ascii_tolower(c);
  std::string h(host);
  for (auto& c : h) c = g_ascii_tolower(c);
  // GUri gives an IPv6 literal without its brackets.
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  std::string origin = scheme + "://" + h;
  int port = g_uri_get_port(u);
  if (port != -1 && port != default_port(scheme)) origin += ":" + std::to_string(port);
  return origin;
}

TrustedOrigins::TrustedOrigins(int port) {
  origins_.emplace_back(kSchemeOrigin);
  for (std::string_view host : kLoopbackNames)
    origins_.push_back("http://" + std::string(host) + ":" + std::to_string(port));
}

bool TrustedOrigins::trusts(std::string_view page_uri) const {
  auto origin = origin_of(page_uri);
  if (!origin) return false;
  // Whole origins are compared, so a page on port 8765 does not match a trusted port 876. An
  // origin given to add() matches only when written in origin_of's form.
  for (const auto& trusted : origins_)
    if (trusted == origin.value()) return true;
  return false;
}

}  // namespace quillmere::shell
