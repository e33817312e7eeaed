// Finds the handler of a request by method and path in a route table (the
// server's is api/routes.cpp) and answers 404 or 405 when there is none.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/late_answer.hpp"
#include "http/response_writer.hpp"

namespace quillmere::http {

// A request as the handlers see it, after the door check.
struct RouteRequest {
  std::string_view method{};  // "GET", "HEAD", "POST", ...
  std::string_view path{};    // without the query
  std::string_view query{};   // without "?"
  std::string body{};
  std::string_view host{};             // the Host header
  std::string_view accept_encoding{};  // the Accept-Encoding header
  std::string_view if_none_match{};    // the If-None-Match header
  // Every header, for the few routes that read others; valid only during the handler's call.
  const boost::beast::http::fields* headers = nullptr;
  // Set for routes that answer late: the client leaving, and event streams.
  std::shared_ptr<LateAnswer> late = nullptr;
};

using Respond = std::function<void(Response)>;
// Answers through `respond`, at once or later (a save waits for the disk).
using Handler = std::function<void(const RouteRequest&, Respond)>;

enum class Method {
  get,   // GET, and HEAD (answered without the body)
  post,  // POST
  any,   // every method
};

struct Route {
  Method method;
  std::string_view path;   // "/static/*" takes every path that starts with "/static/"
  std::size_t body_limit;  // the largest request body accepted
  Handler handle;
  // The answer may come minutes later (an MCP tool call waits for a person): the
  // connection is not timed out while the handler waits.
  bool answers_late = false;
};

class Router {
 public:
  // `default_body_limit` bounds the body of requests no route takes.
  Router(std::vector<Route> routes, std::size_t default_body_limit);

  // The route for `method` and `path`, nullptr when there is none.
  const Route* find(std::string_view method, std::string_view path) const;
  // The largest body to read for `method` and `path`.
  std::size_t body_limit(std::string_view method, std::string_view path) const;
  // Runs the route's handler, or answers 404 (unknown path) or 405 (known path, other method).
  void dispatch(const RouteRequest& request, Respond respond) const;

 private:
  std::vector<Route> routes_;
  std::size_t default_body_limit_;
};

}  // namespace quillmere::http
