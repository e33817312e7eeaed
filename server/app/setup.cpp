#include "app/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/setup_clients.hpp"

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

int run_setup(std::string_view client) {
  auto text = setup_text(client, current_registration());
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
