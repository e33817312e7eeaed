#include "app/setup_clients.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <chrono>
#include <utility>

#include "app/setup_formats.hpp"

namespace quillmere::app {

namespace json = boost::json;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kDeadlineVariable = "QUILLMERE_CLIENT_DEADLINE";

int seconds(std::chrono::seconds duration) {
  return static_cast<int>(duration.count());
}

Env with_deadline(const Registration& r, std::chrono::seconds cutoff) {
  Env env = r.env;
  env.emplace_back(kDeadlineVariable, std::to_string(deadline_below(seconds(cutoff))));
  return env;
}

json::object env_object(const Env& env) {
  json::object object;
  for (const auto& [name, value] : env) object[name] = value;
  return object;
}

json::object stdio_server(const Registration& r, const Env& env) {
  return json::object{{"command", r.binary}, {"args", json::array{"mcp"}}, {"env", env_object(env)}};
}

// Comment lines stay outside the block, so the block parses once they are left out.
std::string comments(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) out += "# " + line + "\n";
  return out;
}

std::string mcp_servers_block(json::object server) {
  return pretty_json(json::object{{"mcpServers", json::object{{"quillmere", std::move(server)}}}});
}

// Why a client without a time-out setting gets QUILLMERE_CLIENT_DEADLINE, as comment lines.
std::string deadline_comments(std::string_view client, std::string_view cutoff) {
  return comments({fmt::format("{} has no time-out setting for tool calls and documents no cut-off; calls", client),
                   fmt::format("have been reported cut off after {}, so QUILLMERE_CLIENT_DEADLINE makes", cutoff),
                   "the server answer before that: still waiting, call again."});
}

std::string generic_json(const Registration& r) {
  json::object server = stdio_server(r, r.env);
  server["timeout"] = r.timeout_seconds;
  return mcp_servers_block(std::move(server));
}

std::string generic_cli(const Registration& r) {
  std::string line = "mcp add quillmere";
  for (const auto& [name, value] : r.env) line += " --env " + shell_word(fmt::format("{}={}", name, value));
  line += " -- " + shell_word(r.binary) + " mcp";
  return "# put your assistant's own command in front: <assistant> mcp add quillmere …\n" + line +
         "\n# where the client has a request or tool time-out, give it at least " + std::to_string(r.timeout_seconds) +
         " s (the question waits up to 600 s by default)\n";
}

// VS Code reads its mcp.json with comments, but this block is printed bare so it can be piped as it is.
// Its documentation (https://code.visualstudio.com/docs/copilot/customization/mcp-servers) names no time-out.
std::string vscode(const Registration& r) {
  json::object server{{"type", "stdio"}};
  for (auto& [key, value] : stdio_server(r, with_deadline(r, kEditorAgentCutoff))) server[key] = value;
  return pretty_json(json::object{{"servers", json::object{{"quillmere", server}}}});
}

// add-json rather than `add --env`: in some versions `--env` takes every following
// word as another variable, the server's name included. The time-out goes in the
// server's own entry: MCP_TOOL_TIMEOUT would change it for every other server too.
std::string claude_code(const Registration& r) {
  json::object server{{"type", "stdio"}};
  for (auto& [key, value] : stdio_server(r, r.env)) server[key] = value;
  server["timeout"] = static_cast<std::int64_t>(r.timeout_seconds) * 1000;
  return comments({"Claude Code: run once; the server goes into ~/.claude.json for every project (--scope user)."}) +
         "claude mcp add-json --scope user quillmere " + shell_word(json::serialize(server)) + "\n" +
         comments(
             {"\"timeout\" is this server's own tool-call limit, in milliseconds; it overrides MCP_TOOL_TIMEOUT",
              "for quillmere only and leaves other servers alone (https://code.claude.com/docs/en/mcp).",
              "Nothing else to set: calls still waiting when Claude Code would move them to the background",
              "(CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS, 2 minutes) are answered \"still waiting, call again\" first."});
}

std::string claude_desktop(const Registration& r) {
  return comments({"Claude Desktop: merge into claude_desktop_config.json (Settings > Developer > Edit Config), in",
                   "~/Library/Application Support/Claude/ on macOS or %APPDATA%\\Claude\\ on Windows",
                   "(https://modelcontextprotocol.io/quickstart/user; it names no Linux location)."}) +
         deadline_comments("Claude Desktop", "60 s (4 minutes in later versions)") +
         mcp_servers_block(stdio_server(r, with_deadline(r, kSdkDefaultCutoff)));
}

std::string codex(const Registration& r) {
  // A question asked with a longer wait than the time-out still answers "call again" before it.
  const TomlPairs env = with_deadline(r, std::chrono::seconds(r.timeout_seconds));
  return comments(
             {"Codex: add to ~/.codex/config.toml ($CODEX_HOME/config.toml when set), or .codex/config.toml in",
              "a trusted project (https://developers.openai.com/codex/config-file/config-reference).",
              fmt::format("tool_timeout_sec, in seconds, replaces Codex's {} s default for this server's tool calls;",
                          seconds(kCodexDefaultToolTimeout)),
              "startup_timeout_sec (10 s by default) needs no change. QUILLMERE_CLIENT_DEADLINE answers a",
              "longer wait \"still waiting, call again\" before that time-out."}) +
         toml_table({"mcp_servers", "quillmere"}, {{"command", r.binary},
                                                   {"args", std::vector<std::string>{"mcp"}},
                                                   {"env", env},
                                                   {"tool_timeout_sec", std::int64_t{r.timeout_seconds}}});
}

std::string gemini(const Registration& r) {
  json::object server = stdio_server(r, with_deadline(r, std::chrono::seconds(r.timeout_seconds)));
  server["timeout"] = static_cast<std::int64_t>(r.timeout_seconds) * 1000;
  return comments(
             {"Gemini CLI: merge into ~/.gemini/settings.json (or .gemini/settings.json in a project).",
              fmt::format("\"timeout\" is in milliseconds; Gemini CLI's default, {}, would end the call just as the",
                          seconds(kGeminiDefaultTimeout) * 1000),
              "question does; QUILLMERE_CLIENT_DEADLINE answers a longer wait \"still waiting, call again\"",
              "before it. \"trust\" is left out (false), so Gemini CLI still asks before each call",
              "(https://google-gemini.github.io/gemini-cli/docs/tools/mcp-server.html)."}) +
         mcp_servers_block(std::move(server));
}

std::string cursor(const Registration& r) {
  return comments({"Cursor: merge into ~/.cursor/mcp.json (or .cursor/mcp.json in a project);",
                   "https://cursor.com/docs/mcp names no time-out."}) +
         deadline_comments("Cursor", "5 minutes") +
         mcp_servers_block(stdio_server(r, with_deadline(r, kEditorAgentCutoff)));
}

std::string cline(const Registration& r) {
  json::object server = stdio_server(r, r.env);
  server["timeout"] = r.timeout_seconds;
  return comments(
             {"Cline: merge into cline_mcp_settings.json. The CLI reads ~/.cline/data/settings/cline_mcp_settings.json",
              "(CLINE_MCP_SETTINGS_PATH moves it); in the editor, MCP Servers > Configure > Configure MCP Servers",
              "opens the extension's copy (https://docs.cline.bot/mcp/mcp-overview). With VS Code on Linux that is",
              "~/.config/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
              "\"timeout\" is the panel's Network Timeout, in seconds: 30 s to 1 hour, default 1 minute",
              "(https://docs.cline.bot/mcp/configuring-mcp-servers names the panel; the key is Cline's own)."}) +
         mcp_servers_block(std::move(server));
}

std::string windsurf(const Registration& r) {
  return comments({"Windsurf: merge into ~/.codeium/windsurf/mcp_config.json "
                   "(https://docs.windsurf.com/windsurf/cascade/mcp).",
                   "Windsurf documents no time-out for tool calls and offers no setting; QUILLMERE_CLIENT_DEADLINE",
                   "assumes the 60 s request time-out common to MCP clients (the server answers \"still waiting,",
                   "call again\" before it). Leave it out if long questions are not cut off."}) +
         mcp_servers_block(stdio_server(r, with_deadline(r, kSdkDefaultCutoff)));
}

// An assistant on another machine reaches the MCP port through an ssh tunnel
// that puts it on that machine's loopback.
std::string remote(const Registration& r) {
  auto port = std::to_string(r.mcp_port);
  json::object server{{"type", "http"},
                      {"url", "http://127.0.0.1:" + port + "/mcp"},
                      {"headers", json::object{{"Authorization", "Bearer " + r.mcp_token}}}};
  return comments({"Here, keep quillmere running with its MCP port open: `quillmere serve --mcp-port " + port + "`",
                   "(or QUILLMERE_MCP_PORT=" + port + " for the `quillmere mcp` your assistants start)."}) +
         comments({"Forward the port to the assistant's machine, and leave this running while it works:"}) +
         "ssh -N -R " + port + ":127.0.0.1:" + port + " " + shell_word(r.remote_host) + "\n" +
         comments({"On " + r.remote_host + ", register quillmere with the assistant (merge into its settings; most",
                   "read this mcpServers form, some call the type \"streamable-http\"):"}) +
         mcp_servers_block(std::move(server)) +
         comments({"Anyone who can reach the forwarded port on " + r.remote_host + " still needs this token: keep it",
                   "out of shared files. Remove mcp-token from the data folder and restart to change it."});
}

}  // namespace

const std::vector<SetupClient>& setup_client_table() {
  static const std::vector<SetupClient> clients = {
      {"json", "an \"mcpServers\" block, the form most desktop assistants and editors read", generic_json},
      {"cli", "the `mcp add` command line that agent CLIs and editors accept", generic_cli},
      {"vscode", "a .vscode/mcp.json (or user mcp.json) for VS Code; answers before its 5-minute cut-off", vscode},
      {"claude-code", "the `claude mcp add-json` command, with the server's own tool-call timeout", claude_code},
      {"claude-desktop", "claude_desktop_config.json for Claude Desktop; answers before its 60 s cut-off",
       claude_desktop},
      {"codex", "the [mcp_servers.quillmere] table for Codex's config.toml, with tool_timeout_sec", codex},
      {"gemini", "the mcpServers entry for Gemini CLI's settings.json, with its timeout", gemini},
      {"cursor", "~/.cursor/mcp.json for Cursor; answers before its 5-minute cut-off", cursor},
      {"cline", "cline_mcp_settings.json for Cline, with its timeout", cline},
      {"windsurf", "~/.codeium/windsurf/mcp_config.json for Windsurf; answers within 60 s", windsurf},
      {"remote", "an assistant on another machine [HOST]: the ssh -R line and its HTTP registration", remote},
  };
  return clients;
}

}  // namespace quillmere::app
