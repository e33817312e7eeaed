#include "app/setup.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quillmere::app {

namespace json = boost::json;

namespace {

json::object env_object(const Registration& r) {
  json::object env;
  for (const auto& [name, value] : r.env) env[name] = value;
  return env;
}

// Two-space indented JSON, the way people keep these files.
void pretty(std::string& out, const json::value& value, int depth) {
  std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  if (const auto* object = value.if_object(); object && !object->empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : *object) {
      if (!first) out += ",\n";
      first = false;
      out += pad + "  " + json::serialize(json::string(key)) + ": ";
      pretty(out, item, depth + 1);
    }
    out += "\n" + pad + "}";
  } else if (const auto* array = value.if_array(); array && !array->empty()) {
    out += "[";
    bool first = true;
    for (const auto& item : *array) {
      if (!first) out += ", ";
      first = false;
      out += json::serialize(item);
    }
    out += "]";
  } else {
    out += json::serialize(value);
  }
}

std::string pretty(const json::value& value) {
  std::string out;
  pretty(out, value, 0);
  return out + "\n";
}

// Quoted for a POSIX shell when it holds anything a shell would read specially.
std::string shell_word(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:=@%+,") ==
          std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& setup_clients() {
  static const std::vector<std::pair<std::string_view, std::string_view>> clients = {
      {"json", "an \"mcpServers\" block, the form most desktop assistants and editors read"},
      {"cli", "the `mcp add` command line that agent CLIs and editors accept"},
      {"vscode", "a .vscode/mcp.json (or user mcp.json) for VS Code"},
  };
  return clients;
}

std::optional<std::string> setup_text(std::string_view client, const Registration& r) {
  if (client == "json") {
    json::object server{
        {"command", r.binary}, {"args", json::array{"mcp"}}, {"env", env_object(r)}, {"timeout", r.timeout_seconds}};
    return pretty(json::object{{"mcpServers", json::object{{"quillmere", server}}}});
  }
  if (client == "vscode") {
    json::object server{{"type", "stdio"}, {"command", r.binary}, {"args", json::array{"mcp"}}, {"env", env_object(r)}};
    return pretty(json::object{{"servers", json::object{{"quillmere", server}}}});
  }
  if (client == "cli") {
    std::string line = "mcp add quillmere";
    for (const auto& [name, value] : r.env) {
      line += " --env ";
      line += shell_word(fmt::format("{}={}", name, value));
    }
    line += " -- ";
    line += shell_word(r.binary);
    line += " mcp";
    return "# put your assistant's own command in front: <assistant> mcp add quillmere …\n" + line +
           "\n# where the client has a request or tool time-out, give it at least " +
           std::to_string(r.timeout_seconds) + " s (the question waits up to 600 s by default)\n";
  }
  return std::nullopt;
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
  for (const auto& [name, about] : setup_clients())
    std::fprintf(out, "  %-8s %s\n", std::string(name).c_str(), std::string(about).c_str());
  return client.empty() ? 0 : 64;
}

}  // namespace quillmere::app
