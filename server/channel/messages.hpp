// The frames the server sends to pages, serialised once and shared by every
// page they go to.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/inbox_changes.hpp"
#include "sessions/session.hpp"

namespace quillmere::channel {

using Frame = std::shared_ptr<const std::string>;

Frame to_frame(const boost::json::object& message);
std::int64_t now_millis();

Frame connection_established(const sessions::Session* session);
Frame status_update(const sessions::Session* session);
Frame session_created(const sessions::Session& session);
Frame feedback_received(std::string_view session_id);
// The waiting questions, the whole list oldest first: what a page is greeted
// with, and what a page that does not follow the inbox's changes gets after each.
Frame inbox_update(const std::vector<const sessions::Session*>& waiting);
// What changed in the waiting questions, for the pages that follow the inbox:
// `added` (whole records, to go at the end), `removed` (ids), `updated` (records
// without the summary, which a page already has).
Frame inbox_changed(const InboxChange& change);
// A question now waits behind the one shown (for the new-session sound and
// notification): its inbox record without the summary, which the inbox brings.
Frame question_queued(const sessions::Session& session);
// A question already announced is now the one the pages show (chosen from the list, or next in line).
Frame session_shown(const sessions::Session& session);
Frame heartbeat_response(const boost::json::value* timestamp);
Frame ping(std::int64_t timestamp);
Frame command_output(std::string text);
Frame command_complete(int exit_code);
Frame command_error(std::string_view error);
Frame update_timeout_settings(const boost::json::object& settings);
Frame desktop_close_request(std::string_view message);
// A refusal the page can show or log: `messageCode` is a translation key.
Frame error(std::string_view message_code, std::string_view message, boost::json::object params = {});

}  // namespace quillmere::channel
