#include "mcp/client_abilities.hpp"

namespace quillmere::mcp {

namespace json = boost::json;

namespace {

// The extension's record names the view types the client shows; only the
// HTML profile of MCP Apps is served here.
bool shows_html_views(const json::object& capabilities) {
  auto* extensions = capabilities.if_contains("extensions");
  if (!extensions || !extensions->is_object()) return false;
  auto* ui = extensions->get_object().if_contains(kUiExtension);
  if (!ui || !ui->is_object()) return false;
  auto* types = ui->get_object().if_contains("mimeTypes");
  if (!types || !types->is_array()) return false;
  for (const auto& type : types->get_array()) {
    if (type.is_string() && type.get_string() == kViewMimeType) return true;
  }
  return false;
}

// Clients from before URL elicitations declare forms with an empty record.
bool shows_forms(const json::object& capabilities) {
  auto* elicitation = capabilities.if_contains("elicitation");
  if (!elicitation || !elicitation->is_object()) return false;
  const auto& modes = elicitation->get_object();
  return modes.empty() || modes.contains("form");
}

}  // namespace

ClientAbilities abilities_of(const json::object& capabilities) {
  return ClientAbilities{.views = shows_html_views(capabilities), .forms = shows_forms(capabilities)};
}

ClientAbilities abilities_of_initialize(const json::object& params) {
  auto* capabilities = params.if_contains("capabilities");
  if (!capabilities || !capabilities->is_object()) return {};
  return abilities_of(capabilities->get_object());
}

}  // namespace quillmere::mcp
