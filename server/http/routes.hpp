// The server's route table: every endpoint once, with its method, path, body
// limit and handler. Adding an endpoint is one row here and one handler.
#pragma once

#include <vector>

#include "http/api.hpp"
#include "http/pages.hpp"
#include "http/router.hpp"

namespace quillmere::http {

std::vector<Route> route_table(Api& api, Pages& pages);

// The body limit of requests no route takes (and of every GET).
std::size_t default_body_limit(const Api& api);

}  // namespace quillmere::http
