// The /api/draft endpoint: the unsent reply of a project, read and saved by the page.
//   GET  /api/draft?project=<percent-encoded path>  -> {"draft": {...} | null[, "unreadable": why]}
//   POST /api/draft {project_directory, text, images, omitted_images}: saves it; an
//        empty text without images drops the project's draft.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "store/draft_store.hpp"

namespace quillmere::api {

inline constexpr std::string_view kDraftPath = "/api/draft";

void get_draft(store::DraftStore& drafts, const http::RouteRequest& request, const http::Respond& respond);
void save_draft(store::DraftStore& drafts, const http::RouteRequest& request, const http::Respond& respond);

// The value of `name` in a query string, percent-decoded ('+' read as a space);
// nothing when absent or badly encoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace quillmere::api
