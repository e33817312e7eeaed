#include "http/routes.hpp"

#include "http/draft_api.hpp"

namespace quillmere::http {

namespace {

using ApiHandler = void (Api::*)(const RouteRequest&, const Api::Respond&);
using PageHandler = void (Pages::*)(const RouteRequest&, const Respond&);

// An /api handler answers JSON that is never cached.
Handler call(Api& api, ApiHandler handler) {
  return [&api, handler](const RouteRequest& request, Respond respond) {
    (api.*handler)(request, [respond = std::move(respond)](ApiResponse answer) {
      Response res;
      res.status = answer.status;
      res.body = std::move(answer.body);
      res.set("Cache-Control", "no-store");
      respond(std::move(res));
    });
  };
}

Handler call(Pages& pages, PageHandler handler) {
  return [&pages, handler](const RouteRequest& request, const Respond& respond) { (pages.*handler)(request, respond); };
}

}  // namespace

std::size_t default_body_limit(const Api& api) {
  return api.limits().small;
}

std::vector<Route> route_table(Api& api, Pages& pages) {
  const ApiLimits& limits = api.limits();
  const std::size_t small = limits.small;
  return {
      {Method::any, "/health", small, call(pages, &Pages::health)},
      {Method::get, "/", small, call(pages, &Pages::feedback_page)},
      {Method::get, "/index.html", small, call(pages, &Pages::feedback_page)},
      {Method::get, "/static/*", small, call(pages, &Pages::static_file)},
      {Method::get, "/api/translations", small, call(pages, &Pages::translations)},
      {Method::get, "/api/current-session", small, call(api, &Api::current_session)},
      {Method::get, "/api/session-status", small, call(api, &Api::current_session)},
      {Method::get, "/api/load-settings", small, call(api, &Api::load_settings)},
      {Method::post, "/api/save-settings", limits.settings, call(api, &Api::save_settings)},
      {Method::get, "/api/log-level", small, call(api, &Api::get_log_level)},
      {Method::post, "/api/log-level", small, call(api, &Api::set_log_level)},
      {Method::get, "/api/all-sessions", small, call(api, &Api::all_sessions)},
      {Method::get, "/api/load-session-history", small, call(api, &Api::load_session_history)},
      {Method::post, "/api/save-session-history", limits.history, call(api, &Api::save_session_history)},
      {Method::post, "/api/add-user-message", small, call(api, &Api::add_user_message)},
      {Method::get, kDraftPath, small, call(api, &Api::get_draft)},
      {Method::post, kDraftPath, kDraftBodyLimit, call(api, &Api::save_draft)},
  };
}

}  // namespace quillmere::http
