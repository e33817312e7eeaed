// The handlers for what a browser loads: the health check, the feedback page,
// the static files and the translation tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/web_content.hpp"
#include "http/router.hpp"
#include "sessions/registry.hpp"

namespace quillmere::api {

class Pages {
 public:
  // `stored_language`: the language the person chose (the settings' `language`), or empty.
  using StoredLanguage = std::function<std::string()>;
  Pages(WebContent& web, sessions::Registry& registry, std::string version, StoredLanguage stored_language = {});

  // The port the page's WebSocket connects to, known once the server listens.
  void set_port(unsigned short port) { port_ = port; }

  void health(const http::RouteRequest& request, const http::Respond& respond);
  void feedback_page(const http::RouteRequest& request, const http::Respond& respond);
  void static_file(const http::RouteRequest& request, const http::Respond& respond);
  void translations(const http::RouteRequest& request, const http::Respond& respond);

 private:
  std::string page_policy(std::string_view host) const;

  WebContent& web_;
  sessions::Registry& registry_;
  std::string version_;
  StoredLanguage stored_language_;
  unsigned short port_ = 0;
};

// A validator for a page file (FNV-1a of the body, its length and the encoding).
std::string entity_tag(std::string_view body, bool brotli);
// Whether an If-None-Match list names `tag` (weak tags compare by their opaque part).
bool tag_listed(std::string_view if_none_match, std::string_view tag);

}  // namespace quillmere::api
