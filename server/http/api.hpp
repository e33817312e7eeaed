// The JSON endpoints under /api, independent of the socket layer: a request in,
// a response out (later, for saves that wait for the disk). The route table
// (routes.cpp) says which method and path reach each handler.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "limits.hpp"
#include "sessions/registry.hpp"
#include "store/document_store.hpp"
#include "store/draft_store.hpp"
#include "store/history_rules.hpp"

namespace quillmere::http {

struct ApiResponse {
  unsigned status = 200;
  std::string body;
};

// Body limits per endpoint: settings may carry custom sounds, history many sessions.
struct ApiLimits {
  std::size_t settings = limits::kSettingsBody;
  std::size_t history = limits::kHistoryBody;
  std::size_t small = limits::kSmallBody;
};

class Api {
 public:
  using Respond = std::function<void(ApiResponse)>;

  Api(sessions::Registry& registry, store::DocumentStore& settings, store::DocumentStore& history,
      store::DocumentStore& log_level, ApiLimits limits = {});

  // Serves /api/draft from `drafts` (unsent replies per project).
  void use_drafts(store::DraftStore& drafts) { drafts_ = &drafts; }

  const ApiLimits& limits() const { return limits_; }

  // The handlers; each answers through `respond`, at once or once a save is on disk.
  void current_session(const RouteRequest& request, const Respond& respond);
  void load_settings(const RouteRequest& request, const Respond& respond);
  void save_settings(const RouteRequest& request, const Respond& respond);
  void get_log_level(const RouteRequest& request, const Respond& respond);
  void set_log_level(const RouteRequest& request, const Respond& respond);
  void all_sessions(const RouteRequest& request, const Respond& respond);
  void load_session_history(const RouteRequest& request, const Respond& respond);
  void save_session_history(const RouteRequest& request, const Respond& respond);
  void add_user_message(const RouteRequest& request, const Respond& respond);
  void get_draft(const RouteRequest& request, const Respond& respond);
  void save_draft(const RouteRequest& request, const Respond& respond);

 private:
  // `what` names the document for the person ("the settings") when it is not saved.
  void save(store::DocumentStore& store, std::string_view what, boost::json::value document,
            std::string_view message_code, boost::json::object params, const Respond& respond,
            const store::DocumentStore::Merge& merge = {});
  store::history::Policy history_policy(bool clear);

  sessions::Registry& registry_;
  store::DocumentStore& settings_;
  store::DocumentStore& history_;
  store::DocumentStore& log_level_;
  ApiLimits limits_;
  store::DraftStore* drafts_ = nullptr;
};

// A JSON body `{"status":"error","message":...}` with an optional message code.
ApiResponse error_response(unsigned status, std::string_view message, std::string_view message_code = {});

// The sessions the page's history panel shows: the stored history with the
// server's own ended sessions added where the stored list lacks them, under the
// history's rules (clear, retention, cap), newest first.
boost::json::array history_view(const boost::json::value& stored, const sessions::Registry& registry,
                                const store::history::Policy& policy);

}  // namespace quillmere::http
