#include "api/api.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <set>

#include "common/result.hpp"

namespace quillmere::api {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 5> kLevelNames = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

}  // namespace

http::Response error_response(unsigned status, std::string_view message, std::string_view message_code) {
  json::object body = http::error_body(message);
  if (!message_code.empty()) {
    body["messageCode"] = message_code;
    body["params"] = json::object{{"error", message}};
  }
  return http::json_answer(status, body);
}

http::Response stored_document(std::string text) {
  http::Response response;
  response.body = std::move(text);
  return response;
}

json::array history_view(const json::value& stored, const sessions::Registry& registry,
                         const store::history::Policy& policy) {
  json::array sessions;
  std::set<std::string> seen;
  if (stored.is_object()) {
    if (auto* list = stored.get_object().if_contains("sessions"); list && list->is_array()) {
      for (const auto& record : list->get_array()) {
        if (!record.is_object()) continue;
        if (auto* id = record.get_object().if_contains("session_id"); id && id->is_string()) {
          seen.insert(std::string(id->get_string()));
        }
        sessions.push_back(record);
      }
    }
  }
  for (const auto& session : registry.finished()) {
    if (seen.count(session.id)) continue;
    sessions.push_back(sessions::to_json(session));
  }
  // The same rules as the stored history: nothing from before the last clear,
  // nothing past retention, the newest limits::kHistoryKept.
  return store::history::visible(std::move(sessions), store::history::cleared_at(stored), policy);
}

Api::Api(sessions::Registry& registry, store::DocumentStore& settings, store::DocumentStore& history,
         store::DocumentStore& log_level)
    : registry_(registry), settings_(settings), history_(history), log_level_(log_level) {}

// Retention comes from the person's settings, as on the page.
store::history::Policy Api::history_policy(bool clear) {
  store::history::Policy policy;
  policy.now = sessions::now_seconds();
  policy.clear = clear;
  const json::value& settings = settings_.document();
  if (settings.is_object()) {
    auto* hours = settings.get_object().if_contains("sessionHistoryRetentionHours");
    if (hours && hours->is_number() && hours->to_number<double>() > 0) {
      policy.retention_seconds = hours->to_number<double>() * 3600;
    }
  }
  return policy;
}

void Api::save(store::DocumentStore& store, std::string_view what, json::value document, std::string_view message_code,
               json::object params, const http::Respond& respond, const store::DocumentStore::Merge& merge) {
  auto taken = store.replace(
      std::move(document),
      [respond, what = std::string(what), code = std::string(message_code),
       params = std::move(params)](const Result<>& written) {
        if (!written) {
          std::string message = "Could not save " + what + ": " + written.error().message;
          spdlog::error("{}", message);
          respond(error_response(500, message, "error.server"));
          return;
        }
        respond(http::json_answer(200, json::object{{"status", "success"}, {"messageCode", code}, {"params", params}}));
      },
      merge);
  if (!taken) {
    spdlog::warn("save refused: {}", taken.error().message);
    respond(error_response(413, taken.error().message, "error.invalidInput"));
  }
}

namespace {

// The body as JSON, or the 400 answer that says why it is not.
Result<json::value, http::Response> parse_json(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return error_response(400, "Body is not valid JSON: " + ec.message(), "error.invalidInput");
  return value;
}

}  // namespace

void Api::current_session(const http::RouteRequest&, const http::Respond& respond) {
  const auto* session = registry_.current();
  if (!session) return respond(error_response(404, "No active session", "session.noActiveSession"));
  respond(http::json_answer(200, sessions::to_json(*session)));
}

void Api::inbox(const http::RouteRequest&, const http::Respond& respond) {
  respond(http::json_answer(200, sessions::inbox_json(registry_.waiting_questions())));
}

std::string Api::stored_language() {
  const auto& document = settings_.document();
  auto* language = document.is_object() ? document.as_object().if_contains("language") : nullptr;
  return language && language->is_string() ? std::string(language->get_string()) : std::string();
}

void Api::load_settings(const http::RouteRequest&, const http::Respond& respond) {
  respond(stored_document(settings_.text()));
}

void Api::save_settings(const http::RouteRequest& request, const http::Respond& respond) {
  auto body = parse_json(request.body);
  if (!body) return respond(body.error());
  if (!body->is_object())
    return respond(error_response(400, "The settings must be a JSON object", "settings.saveFailed"));
  save(settings_, "the settings", std::move(body).value(), "settings.saved", {}, respond);
}

void Api::get_log_level(const http::RouteRequest&, const http::Respond& respond) {
  respond(stored_document(log_level_.text()));
}

void Api::set_log_level(const http::RouteRequest& request, const http::Respond& respond) {
  auto body = parse_json(request.body);
  if (!body) return respond(body.error());
  const json::value* level = body->is_object() ? body->get_object().if_contains("logLevel") : nullptr;
  if (!level || !level->is_int64() || level->get_int64() < 0 || level->get_int64() > 4) {
    return respond(
        error_response(400, "logLevel must be a whole number from 0 (ERROR) to 4 (TRACE)", "settings.invalidLogLevel"));
  }
  std::int64_t value = level->get_int64();
  json::object document{{"logLevel", value}};
  auto taken = log_level_.replace(document, [respond, value](const Result<>& written) {
    if (!written) {
      std::string message = "Could not save the log level: " + written.error().message;
      spdlog::error("{}", message);
      return respond(error_response(500, message, "error.server"));
    }
    auto name = kLevelNames[static_cast<std::size_t>(value)];
    respond(http::json_answer(200, json::object{{"status", "success"},
                                                {"logLevel", value},
                                                {"messageCode", "settings.logLevelUpdated"},
                                                {"params", json::object{{"level", name}}}}));
  });
  if (!taken) respond(error_response(413, taken.error().message));
}

void Api::all_sessions(const http::RouteRequest&, const http::Respond& respond) {
  auto policy = history_policy(false);
  respond(http::json_answer(200, json::object{{"sessions", history_view(history_.document(), registry_, policy)}}));
}

void Api::load_session_history(const http::RouteRequest&, const http::Respond& respond) {
  respond(stored_document(history_.text()));
}

void Api::save_session_history(const http::RouteRequest& request, const http::Respond& respond) {
  auto body = parse_json(request.body);
  if (!body) return respond(body.error());
  if (auto usable = store::history::check_shape(*body); !usable) {
    return respond(error_response(400,
                                  "The history document cannot be used: " + usable.error().message +
                                      " (it needs a `sessions` list of records with a `session_id`)",
                                  "error.invalidInput"));
  }
  const std::size_t count = body->at("sessions").as_array().size();
  json::object params{{"count", count}};
  // The page clears its history by posting an empty list without `lang`;
  // every other save carries `lang`, and an empty list there only means
  // this page has nothing to add.
  auto policy = history_policy(count == 0 && request.query.find("lang=") == std::string_view::npos);
  auto merge = [policy](const json::value& stored, const json::value& incoming) {
    return store::history::merge(stored, incoming, policy);
  };
  save(history_, "the session history", std::move(body).value(), "session.historySaved", std::move(params), respond,
       std::move(merge));
}

void Api::add_user_message(const http::RouteRequest& request, const http::Respond& respond) {
  auto body = parse_json(request.body);
  if (!body) return respond(body.error());
  if (!body->is_object())
    return respond(error_response(400, "A user message must be a JSON object", "error.invalidInput"));
  if (!registry_.add_user_message(std::move(body->get_object()))) {
    return respond(error_response(409, "No active session to record the message in", "session.noActiveSession"));
  }
  respond(http::json_answer(
      200,
      json::object{{"status", "success"}, {"messageCode", "session.userMessageRecorded"}, {"params", json::object{}}}));
}

}  // namespace quillmere::api
