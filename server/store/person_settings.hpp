// What the server itself reads from the person's settings (settings.json, the
// page's own document): how much of a reply the history keeps, and the saved
// prompts the client's view offers.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <string>

namespace quillmere::store {

// "disabled" when recording replies is off, else the privacy level ("full" by default).
std::string history_level(const boost::json::value& settings);

// The saved prompts the client's view offers beside its reply box, most recently
// used first (then the newest), as {id, name, content}; prompts without content are
// left out, and no more than limits::kViewPrompts are given.
boost::json::array view_prompts(const boost::json::value& settings);

}  // namespace quillmere::store
