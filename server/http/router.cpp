#include "http/router.hpp"

#include <algorithm>

namespace quillmere::http {

namespace {

bool path_matches(const Route& route, std::string_view path) {
  if (route.path.ends_with('*')) return path.starts_with(route.path.substr(0, route.path.size() - 1));
  return path == route.path;
}

bool method_matches(Method wanted, std::string_view method) {
  switch (wanted) {
    case Method::get:
      return method == "GET" || method == "HEAD";
    case Method::post:
      return method == "POST";
    case Method::any:
      return true;
  }
  return false;
}

}  // namespace

Router::Router(std::vector<Route> routes, std::size_t default_body_limit)
    : routes_(std::move(routes)), default_body_limit_(default_body_limit) {}

const Route* Router::find(std::string_view method, std::string_view path) const {
  auto found = std::find_if(routes_.begin(), routes_.end(), [&](const Route& route) {
    return path_matches(route, path) && method_matches(route.method, method);
  });
  return found == routes_.end() ? nullptr : &*found;
}

std::size_t Router::body_limit(std::string_view method, std::string_view path) const {
  const Route* route = find(method, path);
  return route ? route->body_limit : default_body_limit_;
}

void Router::dispatch(const RouteRequest& request, Respond respond) const {
  if (const Route* route = find(request.method, request.path)) return route->handle(request, std::move(respond));
  bool known = std::any_of(routes_.begin(), routes_.end(),
                           [&](const Route& route) { return path_matches(route, request.path); });
  if (known) return respond(error_answer(405, "Method not allowed on " + std::string(request.path)));
  respond(error_answer(404, "No such page: " + std::string(request.path)));
}

}  // namespace quillmere::http
