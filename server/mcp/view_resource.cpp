#include "mcp/view_resource.hpp"

#include "mcp/client_abilities.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

namespace {

json::object view_record() {
  return {{"uri", kViewUri},
          {"name", "feedback"},
          {"title", "Quillmere feedback"},
          {"description", "The question the assistant asked, and a box to answer it with text and images"},
          {"mimeType", kViewMimeType}};
}

}  // namespace

json::object linked_to_view(json::object tool) {
  json::object meta;
  if (auto* given = tool.if_contains("_meta"); given && given->is_object()) meta = given->get_object();
  meta["ui"] = json::object{{"resourceUri", kViewUri}};
  tool["_meta"] = std::move(meta);
  return tool;
}

json::object view_resources() {
  return {{"resources", json::array{view_record()}}};
}

Result<json::object> read_view_resource(const json::object& params, const std::string& document) {
  auto* uri = params.if_contains("uri");
  if (!uri || !uri->is_string()) return err("resources/read needs a `uri`");
  if (uri->get_string() != kViewUri) {
    return err("Unknown resource `" + std::string(uri->get_string()) + "`: the one resource here is " +
               std::string(kViewUri));
  }
  // The view needs no network at all: everything it shows comes in through
  // the host, so it asks for no domains (the host's strictest policy).
  json::object content{{"uri", kViewUri},
                       {"mimeType", kViewMimeType},
                       {"text", document},
                       {"_meta", json::object{{"ui", json::object{{"csp", json::object{}}, {"prefersBorder", true}}}}}};
  return json::object{{"contents", json::array{std::move(content)}}};
}

}  // namespace quillmere::mcp
