// The question as a form, for a client that can show forms (`elicitation/create`)
// on a machine where no window or browser can come up: the summary is the
// form's message and one text field takes the reply. Images cannot travel this
// way; the message says where to attach them. No I/O here.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace quillmere::mcp {

// The params of the `elicitation/create` request that asks the person `summary`
// about `project`; `page_address` (may be empty) is where images can be attached instead.
boost::json::object form_params(std::string_view summary, std::string_view project, std::string_view page_address);
// That request, sent to the client as one of ours.
std::string form_request(const boost::json::value& id, boost::json::object params);

// What the client's answer to a form says.
struct FormAnswer {
  enum class Kind { reply, declined, dismissed, failed } kind = Kind::failed;
  std::string text;  // the reply, or why the form failed
};
FormAnswer read_form_answer(const ClientResponse& response);
// The same, from the form's result as a 2026-07-28 client hands it back in `inputResponses`.
FormAnswer read_form_result(const boost::json::object& result);

}  // namespace quillmere::mcp
