// Reading the clients' settings files for quillmere's entries. Each client's
// file, key, unit and default are its documentation's (app/client_limits.hpp
// names the pages); a file is read leniently only where its client is lenient.
#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/client_limits.hpp"
#include "doctor/client_timeouts.hpp"
#include "limits.hpp"

namespace quillmere::doctor {

namespace fs = std::filesystem;
namespace json = boost::json;
using std::chrono::milliseconds;

namespace {

// How a client reads its JSON: strictly, with comments stripped first (Gemini
// CLI), or as an editor does, comments and trailing commas allowed (Cursor).
enum class Dialect { strict, comments, editor };

// What a settings file holds, whether it was there, or why it could not be read.
struct FileText {
  bool found = false;
  std::string text;
  std::string error;
};

FileText read_file(const fs::path& path) {
  FileText file;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return file;
  file.found = true;
  auto size = fs::file_size(path, ec);
  if (ec) {
    file.error = ec.message();
  } else if (size > limits::kClientSettingsFile) {
    file.error =
        fmt::format("{} MB, more than the {} MB the doctor reads", size >> 20, limits::kClientSettingsFile >> 20);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      file.error = std::strerror(errno);
      return file;
    }
    std::stringstream text;
    text << in.rdbuf();
    file.text = text.str();
  }
  return file;
}

class Scanner {
 public:
  explicit Scanner(const ClientPlaces& places) : places_(places) {}

  // `path` as the person knows it: under the home folder, from ~.
  std::string shown(const fs::path& path) const {
    auto relative = path.lexically_relative(places_.home);
    if (!places_.home.empty() && !relative.empty() && *relative.begin() != "..") return "~/" + relative.string();
    return path.string();
  }

  // The file's text, or nothing (after noting why, when it exists but cannot be read).
  std::optional<std::string> text_of(std::string_view client, const fs::path& path) {
    auto file = read_file(path);
    if (!file.found) return std::nullopt;
    if (!file.error.empty()) {
      unreadable(client, path, std::move(file.error));
      return std::nullopt;
    }
    scan_.read.push_back(shown(path));
    return std::move(file.text);
  }

  // The file as a JSON object, read as its client reads it.
  std::optional<json::object> json_of(std::string_view client, const fs::path& path, Dialect dialect) {
    auto text = text_of(client, path);
    if (!text) return std::nullopt;
    json::parse_options options;
    options.allow_comments = dialect != Dialect::strict;
    options.allow_trailing_commas = dialect == Dialect::editor;
    json::stream_parser parser({}, options);
    boost::system::error_code ec;
    std::size_t used = parser.write_some(text->data(), text->size(), ec);
    if (!ec) parser.finish(ec);
    if (ec) {
      auto line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(used), '\n');
      unreadable(client, path, fmt::format("not JSON at line {}: {}", line, ec.message()));
      return std::nullopt;
    }
    auto value = parser.release();
    if (!value.is_object()) {
      unreadable(client, path, "not a JSON object");
      return std::nullopt;
    }
    return std::move(value.as_object());
  }

  void unreadable(std::string_view client, const fs::path& path, std::string why) {
    auto name = shown(path);
    std::erase(scan_.read, name);
    scan_.unreadable.push_back({std::string(client), std::move(name), std::move(why)});
  }

  void add(ClientEntry entry) { scan_.entries.push_back(std::move(entry)); }

  ClientScan take() { return std::move(scan_); }

  const ClientPlaces& places() const { return places_; }

 private:
  const ClientPlaces& places_;
  ClientScan scan_;
};

std::optional<double> number(const json::value* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

milliseconds from_seconds(double seconds) {
  return milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

std::string number_text(double value) {
  return fmt::format("{}", value);
}

// The server's command and arguments, when this JSON entry starts quillmere's MCP server.
std::optional<std::vector<std::string>> quillmere_args(const json::object& server) {
  const auto* command = server.if_contains("command");
  const auto* args = server.if_contains("args");
  if (!command || !command->is_string() || !args || !args->is_array()) return std::nullopt;
  if (fs::path(std::string(command->as_string())).filename() != "quillmere") return std::nullopt;
  std::vector<std::string> words;
  for (const auto& arg : args->as_array()) {
    if (!arg.is_string()) return std::nullopt;
    words.emplace_back(arg.as_string());
  }
  if (words.empty() || words.front() != "mcp") return std::nullopt;
  if (const auto* disabled = server.if_contains("disabled"); disabled && disabled->is_bool() && disabled->as_bool())
    return std::nullopt;
  return words;
}

std::optional<std::string> deadline_in(const json::object& server) {
  const auto* env = server.if_contains("env");
  if (!env || !env->is_object()) return std::nullopt;
  const auto* deadline = env->as_object().if_contains("QUILLMERE_CLIENT_DEADLINE");
  if (!deadline) return std::nullopt;
  return deadline->is_string() ? std::string(deadline->as_string()) : json::serialize(*deadline);
}

// The servers of one "mcpServers" object that start quillmere, each with its name.
template <typename Each>
void each_quillmere(const json::value* servers, Each each) {
  if (!servers || !servers->is_object()) return;
  for (const auto& [name, server] : servers->as_object()) {
    if (!server.is_object()) continue;
    if (auto args = quillmere_args(server.as_object())) each(std::string(name), server.as_object(), std::move(*args));
  }
}

// MCP_TOOL_TIMEOUT from the "env" of Claude Code's user settings, where the
// variable applies to every session.
std::optional<milliseconds> claude_tool_timeout(Scanner& scanner, std::string& from) {
  auto path = scanner.places().home / ".claude" / "settings.json";
  auto settings = scanner.json_of("Claude Code", path, Dialect::strict);
  if (!settings) return std::nullopt;
  const auto* env = settings->if_contains("env");
  const auto* value = env && env->is_object() ? env->as_object().if_contains("MCP_TOOL_TIMEOUT") : nullptr;
  if (!value) return std::nullopt;
  std::string text = value->is_string() ? std::string(value->as_string()) : json::serialize(*value);
  char* end = nullptr;
  double ms = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(ms > 0)) return std::nullopt;
  from = fmt::format("MCP_TOOL_TIMEOUT={} in {}", text, scanner.shown(path));
  // The variable's values below 1000 are floored to one second.
  return std::max(milliseconds(static_cast<std::int64_t>(ms)), app::kClaudeCodeLeastServerTimeout);
}

// Claude Code: the user's servers at the top of ~/.claude.json, and each
// project's own under "projects". A server's "timeout" (milliseconds) counts
// from 1000 up; below that, or unset, MCP_TOOL_TIMEOUT or its default applies.
void scan_claude_code(Scanner& scanner) {
  auto path = scanner.places().home / ".claude.json";
  auto config = scanner.json_of("Claude Code", path, Dialect::strict);
  if (!config) return;
  std::string variable_from;
  auto variable = claude_tool_timeout(scanner, variable_from);
  auto add = [&](const std::string& where, const std::string& name, const json::object& server,
                 std::vector<std::string> args) {
    ClientEntry entry;
    entry.client = "Claude Code";
    entry.place = fmt::format("{} ({}\"{}\")", scanner.shown(path), where, name);
    auto timeout = number(server.if_contains("timeout"));
    if (timeout && milliseconds(static_cast<std::int64_t>(*timeout)) >= app::kClaudeCodeLeastServerTimeout) {
      entry.cutoff = milliseconds(static_cast<std::int64_t>(*timeout));
      entry.cutoff_from = fmt::format("\"timeout\": {}", number_text(*timeout));
    } else if (variable) {
      entry.cutoff = *variable;
      entry.cutoff_from = variable_from;
    } else {
      entry.cutoff = app::kClaudeCodeDefaultToolTimeout;
      entry.cutoff_from = "Claude Code's default";
    }
    entry.raise = [](long long seconds) {
      return fmt::format("give the entry \"timeout\": {} (milliseconds; `quillmere setup claude-code` prints it)",
                         seconds * 1000);
    };
    // The server answers Claude Code "still waiting, call again" before Claude Code moves
    // a call to the background, so no call from it is held longer than that.
    entry.answered_within = app::kClaudeCodeAutoBackground;
    entry.args = std::move(args);
    entry.deadline_env = deadline_in(server);
    scanner.add(std::move(entry));
  };
  each_quillmere(config->if_contains("mcpServers"), [&](const std::string& name, const json::object& server,
                                                        auto args) { add("", name, server, std::move(args)); });
  if (const auto* projects = config->if_contains("projects"); projects && projects->is_object()) {
    for (const auto& [project, settings] : projects->as_object()) {
      if (!settings.is_object()) continue;
      std::string where = fmt::format("project {}, ", std::string_view(project));
      each_quillmere(settings.as_object().if_contains("mcpServers"),
                     [&](const std::string& name, const json::object& server, auto args) {
                       add(where, name, server, std::move(args));
                     });
    }
  }
}

// Gemini CLI, Cline and Cursor: an "mcpServers" object whose entries may carry
// a "timeout" in `unit`, with `fallback` when they carry none.
struct JsonClient {
  std::string_view client;
  const char* unit_name;  // "milliseconds", "seconds"; nullptr: no time-out setting
  double unit_ms;
  milliseconds fallback;
  std::string_view fallback_from;
  Dialect dialect;
};

void scan_json_client(Scanner& scanner, const JsonClient& client, const fs::path& path) {
  auto config = scanner.json_of(client.client, path, client.dialect);
  if (!config) return;
  each_quillmere(config->if_contains("mcpServers"), [&](std::string name, const json::object& server, auto args) {
    ClientEntry entry;
    entry.client = std::string(client.client);
    entry.place = fmt::format("{} (\"{}\")", scanner.shown(path), name);
    auto timeout = client.unit_name ? number(server.if_contains("timeout")) : std::nullopt;
    if (timeout && *timeout > 0) {
      entry.cutoff = milliseconds(static_cast<std::int64_t>(*timeout * client.unit_ms));
      entry.cutoff_from = fmt::format("\"timeout\": {}", number_text(*timeout));
    } else {
      entry.cutoff = client.fallback;
      entry.cutoff_from = std::string(client.fallback_from);
    }
    if (client.unit_name)
      entry.raise = [unit = client.unit_name, unit_ms = client.unit_ms](long long seconds) {
        return fmt::format("give the entry \"timeout\": {} ({})", static_cast<long long>(seconds * 1000 / unit_ms),
                           unit);
      };
    entry.args = std::move(args);
    entry.deadline_env = deadline_in(server);
    scanner.add(std::move(entry));
  });
}

// Codex: [mcp_servers.NAME] tables in config.toml, with tool_timeout_sec in
// seconds (a whole or a fractional number) and `enabled = false` to switch one off.
void scan_codex(Scanner& scanner) {
  auto home = scanner.places().codex_home.empty() ? scanner.places().home / ".codex" : scanner.places().codex_home;
  auto path = home / "config.toml";
  auto text = scanner.text_of("Codex", path);
  if (!text) return;
  toml::table config;
  try {
    config = toml::parse(*text, path.string());
  } catch (const toml::parse_error& error) {
    scanner.unreadable(
        "Codex", path,
        fmt::format("not TOML at line {}: {}", error.source().begin.line, std::string_view(error.description())));
    return;
  }
  const auto* servers = config["mcp_servers"].as_table();
  if (!servers) return;
  for (const auto& [name, node] : *servers) {
    const auto* server = node.as_table();
    if (!server) continue;
    auto command = (*server)["command"].value<std::string>();
    const auto* args = (*server)["args"].as_array();
    if (!command || !args || fs::path(*command).filename() != "quillmere") continue;
    if ((*server)["enabled"].value_or(true) == false) continue;
    std::vector<std::string> words;
    for (const auto& arg : *args)
      if (auto word = arg.value<std::string>()) words.push_back(*word);
    if (words.size() != args->size() || words.empty() || words.front() != "mcp") continue;
    ClientEntry entry;
    entry.client = "Codex";
    entry.place = fmt::format("{} ([mcp_servers.{}])", scanner.shown(path), name.str());
    if (auto seconds = (*server)["tool_timeout_sec"].value<double>(); seconds && *seconds > 0) {
      entry.cutoff = from_seconds(*seconds);
      entry.cutoff_from = fmt::format("tool_timeout_sec = {}", number_text(*seconds));
    } else {
      entry.cutoff = app::kCodexDefaultToolTimeout;
      entry.cutoff_from = "Codex's default";
    }
    entry.raise = [table = std::string(name.str())](long long seconds) {
      return fmt::format("set tool_timeout_sec = {} under [mcp_servers.{}]", seconds, table);
    };
    entry.args = std::move(words);
    if (const auto* env = (*server)["env"].as_table()) {
      if (const auto* deadline = env->get("QUILLMERE_CLIENT_DEADLINE")) {
        auto value = deadline->value<std::string>();
        entry.deadline_env = value ? *value : "(not a string)";
      }
    }
    scanner.add(std::move(entry));
  }
}

}  // namespace

ClientScan scan_clients(const ClientPlaces& places) {
  Scanner scanner(places);
  if (places.home.empty()) return scanner.take();
  scan_claude_code(scanner);
  scan_codex(scanner);
  const JsonClient gemini{"Gemini CLI",           "milliseconds",   1, app::kGeminiDefaultTimeout,
                          "Gemini CLI's default", Dialect::comments};
  scan_json_client(scanner, gemini, places.home / ".gemini" / "settings.json");
  // Cursor has no time-out setting: its agent is reported to stop a tool call after 5 minutes.
  const JsonClient cursor{
      "Cursor", nullptr, 0, app::kEditorAgentCutoff, "no setting; reported for Cursor's agent", Dialect::editor};
  scan_json_client(scanner, cursor, places.home / ".cursor" / "mcp.json");
  const JsonClient cline{"Cline", "seconds", 1000, app::kClineDefaultTimeout, "Cline's default", Dialect::strict};
  if (!places.cline_settings.empty()) {
    scan_json_client(scanner, cline, places.cline_settings);
  } else {
    scan_json_client(scanner, cline, places.home / ".cline" / "data" / "settings" / "cline_mcp_settings.json");
    scan_json_client(scanner, cline,
                     places.home / ".config" / "Code" / "User" / "globalStorage" / "saoudrizwan.claude-dev" /
                         "settings" / "cline_mcp_settings.json");
  }
  return scanner.take();
}

}  // namespace quillmere::doctor
