// Checks a page's `submit_feedback` and turns it into a reply, moving the image
// data out of the parsed message instead of copying it.
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "sessions/session.hpp"

namespace quillmere::channel {

// The reply, or an error saying what is wrong with the message.
Result<sessions::Reply> parse_submission(boost::json::object& message);
// The `session_id` a reply names, checked; empty when it names none.
Result<std::string> answered_session(const boost::json::object& message);

// Standard base64 (padding optional, no whitespace).
bool is_base64(std::string_view text);

// The image type told by the first bytes of base64 data; empty when unknown.
std::string_view sniff_image_type(std::string_view base64);
// The same, told by the image's bytes themselves.
std::string_view sniff_image_bytes(std::string_view bytes);

}  // namespace quillmere::channel
