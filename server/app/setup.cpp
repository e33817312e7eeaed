#include "app/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/options.hpp"
#include "app/setup_clients.hpp"
#include "mcp_http/token.hpp"

namespace quillmere::app {

const std::vector<std::pair<std::string_view, std::string_view>>& setup_clients() {
  static const std::vector<std::pair<std::string_view, std::string_view>> clients = [] {
    std::vector<std::pair<std::string_view, std::string_view>> list;
    for (const auto& client : setup_client_table()) list.emplace_back(client.name, client.about);
    return list;
  }();
  return clients;
}

std::optional<std::string> setup_text(std::string_view client, const Registration& r) {
  const auto& table = setup_client_table();
  auto found = std::find_if(table.begin(), table.end(), [&](const SetupClient& c) { return c.name == client; });
  if (found == table.end()) return std::nullopt;
  return found->render(r);
}

Registration current_registration() {
  Registration r;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  r.binary = ec ? "quillmere" : self.string();
  r.env.emplace_back("QUILLMERE_UI", "desktop");
  // Clients often start servers with a trimmed environment: keep what the window needs.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv(name);
    if (value && *value) r.env.emplace_back(name, value);
  }
  return r;
}

namespace {

// The port and token an assistant on another machine needs; false (after saying why) when they cannot be had.
bool add_remote(Registration& r, std::string_view host, const std::filesystem::path& token_file) {
  const char* env_port = std::getenv("QUILLMERE_MCP_PORT");
  auto port = chosen_mcp_port(Options{}, env_port ? env_port : "");
  if (!port) {
    std::fprintf(stderr, "quillmere setup remote: %s\n", port.error().message.c_str());
    return false;
  }
  r.mcp_port = port->value_or(kDefaultMcpPort);
  if (r.mcp_port == 0) {
    std::fprintf(stderr,
                 "quillmere setup remote: QUILLMERE_MCP_PORT=0 picks any free port, which cannot be "
                 "forwarded ahead of time; set a fixed port\n");
    return false;
  }
  auto token = mcp_http::load_or_make_token(token_file);
  if (!token) {
    std::fprintf(stderr, "quillmere setup remote: %s\n", token.error().message.c_str());
    return false;
  }
  r.mcp_token = std::move(*token);
  r.remote_host = host.empty() ? "HOST" : std::string(host);
  return true;
}

}  // namespace

int run_setup(std::string_view client, std::string_view host, const std::filesystem::path& token_file) {
  auto registration = current_registration();
  if (client == "remote" && !add_remote(registration, host, token_file)) return 1;
  auto text = setup_text(client, registration);
  if (text) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  std::FILE* out = client.empty() ? stdout : stderr;
  if (!client.empty()) std::fprintf(out, "quillmere setup: unknown client `%s`\n\n", std::string(client).c_str());
  std::fputs(
      "Usage: quillmere setup CLIENT\n\nPrints how to register quillmere with an MCP client; writes nothing.\n\n", out);
  std::size_t width = 0;
  for (const auto& [name, about] : setup_clients()) width = std::max(width, name.size());
  for (const auto& [name, about] : setup_clients())
    std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), std::string(name).c_str(), std::string(about).c_str());
  return client.empty() ? 0 : 64;
}

}  // namespace quillmere::app
