// The JSON endpoints under /api, independent of the socket layer: a request in,
// a response out (later, for saves that wait for the disk). The route table
// (routes.cpp) says which method and path reach each handler.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string_view>

#include "http/router.hpp"
#include "sessions/registry.hpp"
#include "store/document_store.hpp"
#include "store/history_rules.hpp"

namespace quillmere::api {

class Api {
 public:
  Api(sessions::Registry& registry, store::DocumentStore& settings, store::DocumentStore& history,
      store::DocumentStore& log_level);

  // The handlers; each answers through `respond`, at once or once a save is on disk.
  void current_session(const http::RouteRequest& request, const http::Respond& respond);
  // The questions waiting for the person, oldest first.
  void inbox(const http::RouteRequest& request, const http::Respond& respond);
  void load_settings(const http::RouteRequest& request, const http::Respond& respond);
  // The language stored in the settings (`language`), or empty.
  std::string stored_language();
  void save_settings(const http::RouteRequest& request, const http::Respond& respond);
  void get_log_level(const http::RouteRequest& request, const http::Respond& respond);
  void set_log_level(const http::RouteRequest& request, const http::Respond& respond);
  void all_sessions(const http::RouteRequest& request, const http::Respond& respond);
  void load_session_history(const http::RouteRequest& request, const http::Respond& respond);
  void save_session_history(const http::RouteRequest& request, const http::Respond& respond);
  void add_user_message(const http::RouteRequest& request, const http::Respond& respond);

 private:
  // `what` names the document for the person ("the settings") when it is not saved.
  void save(store::DocumentStore& store, std::string_view what, boost::json::value document,
            std::string_view message_code, boost::json::object params, const http::Respond& respond,
            const store::DocumentStore::Merge& merge = {});
  store::history::Policy history_policy(bool clear);

  sessions::Registry& registry_;
  store::DocumentStore& settings_;
  store::DocumentStore& history_;
  store::DocumentStore& log_level_;
};

// An error the page can show: {"status":"error","message":...} and, with a
// message code, the code and its parameters for the page's translations.
http::Response error_response(unsigned status, std::string_view message, std::string_view message_code = {});

// A stored document's text as a JSON answer.
http::Response stored_document(std::string text);

// The sessions the page's history panel shows: the stored history with the
// server's own ended sessions added where the stored list lacks them, under the
// history's rules (clear, retention, cap), newest first.
boost::json::array history_view(const boost::json::value& stored, const sessions::Registry& registry,
                                const store::history::Policy& policy);

}  // namespace quillmere::api
