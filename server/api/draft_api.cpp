#include "api/draft_api.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/parse.hpp>

#include "api/api.hpp"

namespace quillmere::api {

namespace json = boost::json;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_digit(text[i + 1]);
      int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto end = query.find('&');
    auto pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    auto equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    return percent_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
  }
  return std::nullopt;
}

void get_draft(store::DraftStore& drafts, const http::RouteRequest& request, const http::Respond& respond) {
  auto project = query_value(request.query, "project");
  if (!project || project->empty() || project->size() > limits::kDraftProjectBytes) {
    return respond(error_response(400, "Give the project as `project=<path>` (percent-encoded)", "error.invalidInput"));
  }
  auto loaded = drafts.load(*project);
  json::object body{{"draft", nullptr}};
  if (!loaded) {
    spdlog::warn("saved draft dropped: {}", loaded.error().message);
    body["unreadable"] = loaded.error().message;
  } else if (*loaded) {
    body["draft"] = std::move(**loaded);
  }
  respond(http::json_answer(200, body));
}

void save_draft(store::DraftStore& drafts, const http::RouteRequest& request, const http::Respond& respond) {
  boost::system::error_code ec;
  json::value body = json::parse(request.body, ec);
  if (ec) return respond(error_response(400, "Body is not valid JSON: " + ec.message(), "error.invalidInput"));
  if (!body.is_object()) return respond(error_response(400, "A draft must be a JSON object", "error.invalidInput"));
  if (auto usable = store::DraftStore::check(body.get_object()); !usable) {
    return respond(error_response(400, usable.error().message, "error.invalidInput"));
  }
  auto taken = drafts.save(std::move(body.get_object()), [respond](const Result<>& written) {
    if (!written) {
      spdlog::error("draft not saved: {}", written.error().message);
      return respond(error_response(500, "Could not save the draft: " + written.error().message, "error.server"));
    }
    respond(http::json_answer(200, json::object{{"status", "success"}}));
  });
  if (!taken) {
    spdlog::warn("draft refused: {}", taken.error().message);
    respond(error_response(413, taken.error().message, "error.invalidInput"));
  }
}

}  // namespace quillmere::api
