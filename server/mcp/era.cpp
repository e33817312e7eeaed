#include "mcp/era.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

Era era_of(const Request& request) {
  Era era;
  auto* meta_value = request.params.if_contains("_meta");
  if (!meta_value || !meta_value->is_object()) return era;
  const auto& meta = meta_value->get_object();
  auto* version = meta.if_contains("io.modelcontextprotocol/protocolVersion");
  if (!version || !version->is_string()) return era;
  era.modern = true;
  era.version = std::string(version->get_string());
  if (auto* capabilities = meta.if_contains("io.modelcontextprotocol/clientCapabilities");
      capabilities && capabilities->is_object()) {
    if (auto* extensions = capabilities->get_object().if_contains("extensions");
        extensions && extensions->is_object()) {
      era.tasks = extensions->get_object().contains(kTasksExtension);
    }
    era.abilities = abilities_of(capabilities->get_object());
  }
  if (auto* info = meta.if_contains("io.modelcontextprotocol/clientInfo"); info && info->is_object()) {
    if (auto* name = info->get_object().if_contains("name"); name && name->is_string()) {
      era.client_name = std::string(name->get_string());
    }
  }
  return era;
}

json::object modern_result(json::object result, const json::object& server_info) {
  if (!result.contains("resultType")) result["resultType"] = "complete";
  json::object meta;
  if (auto* given = result.if_contains("_meta"); given && given->is_object()) meta = given->get_object();
  meta["io.modelcontextprotocol/serverInfo"] = server_info;
  result["_meta"] = std::move(meta);
  return result;
}

}  // namespace quillmere::mcp
