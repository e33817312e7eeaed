#include "mcp/reply_form.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

namespace quillmere::mcp {

namespace json = boost::json;

json::object form_params(std::string_view summary, std::string_view project, std::string_view page_address) {
  std::string message = "The assistant working in " + std::string(project) + " asks for your feedback:\n\n";
  message += summary;
  message += "\n\nImages cannot be sent through this form";
  if (page_address.empty()) {
    message += ".";
  } else {
    message += "; to attach some, answer on " + std::string(page_address) +
               " instead, then close this form (Esc): the assistant then gets the page's answer, images and all.";
  }
  json::object reply{
      {"type", "string"}, {"title", "Your reply"}, {"description", "What the assistant should know or do next"}};
  json::object schema{{"type", "object"},
                      {"properties", json::object{{"reply", std::move(reply)}}},
                      {"required", json::array{"reply"}}};
  return {{"mode", "form"}, {"message", std::move(message)}, {"requestedSchema", std::move(schema)}};
}

std::string form_request(const json::value& id, json::object params) {
  return json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "elicitation/create"}, {"params", std::move(params)}});
}

FormAnswer read_form_answer(const ClientResponse& response) {
  if (response.error) {
    auto* text = response.error->if_contains("message");
    return {FormAnswer::Kind::failed, text && text->is_string() ? std::string(text->get_string()) : "an error"};
  }
  return read_form_result(response.result);
}

FormAnswer read_form_result(const json::object& result) {
  auto* action = result.if_contains("action");
  if (!action || !action->is_string()) return {FormAnswer::Kind::failed, "an answer without an `action`"};
  if (action->get_string() == "decline") return {FormAnswer::Kind::declined, {}};
  if (action->get_string() == "cancel") return {FormAnswer::Kind::dismissed, {}};
  if (action->get_string() != "accept") {
    return {FormAnswer::Kind::failed, "an unknown action `" + std::string(action->get_string()) + "`"};
  }
  auto* content = result.if_contains("content");
  auto* reply = content && content->is_object() ? content->get_object().if_contains("reply") : nullptr;
  if (!reply || !reply->is_string()) return {FormAnswer::Kind::failed, "an accepted form without a `reply` text"};
  return {FormAnswer::Kind::reply, std::string(reply->get_string())};
}

}  // namespace quillmere::mcp
