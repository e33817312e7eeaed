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

inline constexpr std::string_view kUiExtension = "io.modelcontextprotocol/ui";
inline constexpr std::string_view kViewMimeType = "text/html;profile=mcp-app";

// The client said in `initialize` that it shows form elicitations (an empty
// `elicitation` capability means forms, as older clients declare it).
bool takes_forms(const boost::json::object& capabilities);
// The client renders views of our kind; it is shown the view, never a form.
bool renders_views(const boost::json::object& capabilities);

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
