#include "http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <set>

#include "api/routes.hpp"

using namespace quillmere;

namespace {

// Each handler answers its own name, so a case shows which route a request reached.
http::Handler named(std::string name) {
  return [name](const http::RouteRequest&, http::Respond respond) {
    http::Response response;
    response.body = name;
    respond(std::move(response));
  };
}

TEST(Router, FindsTheRouteByMethodAndPathOrAnswers404And405) {
  http::Router router({{http::Method::get, "/", 10, named("page")},
                       {http::Method::get, "/static/*", 10, named("static")},
                       {http::Method::get, "/api/level", 10, named("get level")},
                       {http::Method::post, "/api/level", 99, named("set level")},
                       {http::Method::any, "/health", 10, named("health")}},
                      5);
  struct Case {
    std::string method, path;
    unsigned status;
    std::string reached;  // the handler's name, or a part of the error message
  };
  const std::vector<Case> cases = {
      {"GET", "/", 200, "page"},
      {"HEAD", "/", 200, "page"},
      {"GET", "/index", 404, "No such page: /index"},
      {"GET", "/static/js/app.js", 200, "static"},
      {"GET", "/static", 404, "No such page"},
      {"GET", "/api/level", 200, "get level"},
      {"POST", "/api/level", 200, "set level"},
      {"DELETE", "/api/level", 405, "Method not allowed on /api/level"},
      {"POST", "/", 405, "Method not allowed"},
      {"PUT", "/health", 200, "health"},
  };
  for (const auto& c : cases) {
    std::optional<http::Response> answer;
    router.dispatch({.method = c.method, .path = c.path}, [&](http::Response r) { answer = std::move(r); });
    ASSERT_TRUE(answer) << c.method << " " << c.path;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
    EXPECT_NE(answer->body.find(c.reached), std::string::npos) << c.method << " " << c.path << ": " << answer->body;
  }
  EXPECT_EQ(router.body_limit("POST", "/api/level"), 99u);
  EXPECT_EQ(router.body_limit("GET", "/api/level"), 10u);
  EXPECT_EQ(router.body_limit("POST", "/nowhere"), 5u) << "requests no route takes get the default";
}

TEST(Router, TheServerTableHasEachMethodAndPathOnce) {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  store::DocumentWriter writer;
  store::DocumentStore::Post post = [](std::function<void()> job) { job(); };
  auto dir = std::filesystem::temp_directory_path() / "quillmere-router-test-unused";
  store::DocumentStore settings{dir / "s.json", 1024, boost::json::object{}, writer, post};
  store::DraftStore drafts{dir / "drafts", writer, post};
  api::Api api{registry, settings, settings, settings};
  api::WebContent web{assets::AssetTable({}), {}};
  api::Pages pages{web, registry, "test"};
  std::set<std::pair<http::Method, std::string_view>> seen;
  for (const auto& route : api::route_table(api, pages, drafts)) {
    EXPECT_TRUE(seen.emplace(route.method, route.path).second)
        << route.path << " appears twice: one row shadows the other";
    EXPECT_TRUE(route.path.starts_with('/')) << route.path;
  }
}

}  // namespace
