// The server's route table: every endpoint once, with its method, path, body
// limit and handler. Adding an endpoint is one row here and one handler.
#pragma once

#include <vector>

#include "api/api.hpp"
#include "api/pages.hpp"
#include "http/router.hpp"
#include "store/draft_store.hpp"

namespace quillmere::api {

std::vector<http::Route> route_table(Api& api, Pages& pages, store::DraftStore& drafts);

}  // namespace quillmere::api
