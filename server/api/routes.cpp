#include "api/routes.hpp"

#include "api/draft_api.hpp"
#include "limits.hpp"

namespace quillmere::api {

namespace {

using http::Handler;
using http::Method;
using http::RouteRequest;
using ApiHandler = void (Api::*)(const RouteRequest&, const http::Respond&);
using PageHandler = void (Pages::*)(const RouteRequest&, const http::Respond&);
using DraftHandler = void (*)(store::DraftStore&, const RouteRequest&, const http::Respond&);

// An /api answer is JSON that is never cached.
http::Respond uncached(http::Respond respond) {
  return [respond = std::move(respond)](http::Response answer) {
    answer.set("Cache-Control", "no-store");
    respond(std::move(answer));
  };
}

Handler call(Api& api, ApiHandler handler) {
  return [&api, handler](const RouteRequest& request, http::Respond respond) {
    (api.*handler)(request, uncached(std::move(respond)));
  };
}

Handler call(store::DraftStore& drafts, DraftHandler handler) {
  return [&drafts, handler](const RouteRequest& request, http::Respond respond) {
    handler(drafts, request, uncached(std::move(respond)));
  };
}

Handler call(Pages& pages, PageHandler handler) {
  return [&pages, handler](const RouteRequest& request, const http::Respond& respond) {
    (pages.*handler)(request, respond);
  };
}

}  // namespace

std::vector<http::Route> route_table(Api& api, Pages& pages, store::DraftStore& drafts) {
  const std::size_t small = limits::kSmallBody;
  return {
      {Method::any, "/health", small, call(pages, &Pages::health)},
      {Method::get, "/", small, call(pages, &Pages::feedback_page)},
      {Method::get, "/index.html", small, call(pages, &Pages::feedback_page)},
      {Method::get, "/static/*", small, call(pages, &Pages::static_file)},
      {Method::get, "/api/translations", small, call(pages, &Pages::translations)},
      {Method::get, "/api/current-session", small, call(api, &Api::current_session)},
      {Method::get, "/api/session-status", small, call(api, &Api::current_session)},
      {Method::get, "/api/inbox", small, call(api, &Api::inbox)},
      {Method::get, "/api/load-settings", small, call(api, &Api::load_settings)},
      {Method::post, "/api/save-settings", limits::kSettingsBody, call(api, &Api::save_settings)},
      {Method::get, "/api/log-level", small, call(api, &Api::get_log_level)},
      {Method::post, "/api/log-level", small, call(api, &Api::set_log_level)},
      {Method::get, "/api/all-sessions", small, call(api, &Api::all_sessions)},
      {Method::get, "/api/load-session-history", small, call(api, &Api::load_session_history)},
      {Method::post, "/api/save-session-history", limits::kHistoryBody, call(api, &Api::save_session_history)},
      {Method::post, "/api/add-user-message", small, call(api, &Api::add_user_message)},
      {Method::get, kDraftPath, small, call(drafts, &get_draft)},
      {Method::post, kDraftPath, limits::kDraftBody, call(drafts, &save_draft)},
  };
}

}  // namespace quillmere::api
