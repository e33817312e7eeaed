#include "app/setup_clients.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <utility>

#include "app/setup_formats.hpp"

namespace quillmere::app {

namespace json = boost::json;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Clients that give no time-out setting still stop waiting for a tool call. None of
// them documents when; these are the cut-offs their users have reported.
// The MCP TypeScript SDK's default request time-out, which Claude Desktop has been
// seen to keep (later versions were reported at 4 minutes; the lower one is safe).
constexpr int kSdkDefaultCutoff = 60;
// VS Code's and Cursor's agents cancel a tool call after 5 minutes.
constexpr int kFiveMinuteCutoff = 300;

constexpr std::string_view kDeadlineVariable = "QUILLMERE_CLIENT_DEADLINE";

Env with_deadline(const Registration& r, int cutoff_seconds) {
  Env env = r.env;
  env.emplace_back(kDeadlineVariable, std::to_string(deadline_below(cutoff_seconds)));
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
std::string vscode(const Registration& r) {
  json::object server{{"type", "stdio"}};
  for (auto& [key, value] : stdio_server(r, with_deadline(r, kFiveMinuteCutoff))) server[key] = value;
  return pretty_json(json::object{{"servers", json::object{{"quillmere", server}}}});
}

// add-json rather than `add --env`: in some versions `--env` takes every following
// word as another variable, the server's name included.
std::string claude_code(const Registration& r) {
  json::object server{{"type", "stdio"}};
  for (auto& [key, value] : stdio_server(r, r.env)) server[key] = value;
  auto milliseconds = std::to_string(static_cast<long long>(r.timeout_seconds) * 1000);
  return comments({"Claude Code: run once; the server goes into ~/.claude.json for every project (--scope user)."}) +
         "claude mcp add-json --scope user quillmere " + shell_word(json::serialize(server)) + "\n" +
         comments({"The tool-call time-out is MCP_TOOL_TIMEOUT, in milliseconds, read from Claude Code's own",
                   "environment, not the server's: add \"MCP_TOOL_TIMEOUT\": \"" + milliseconds +
                       "\" to \"env\" in ~/.claude/settings.json,",
                   "or export MCP_TOOL_TIMEOUT=" + milliseconds + " before starting claude."});
}

std::string claude_desktop(const Registration& r) {
  return comments({"Claude Desktop: merge into claude_desktop_config.json, in ~/Library/Application Support/Claude/",
                   "on macOS or %APPDATA%\\Claude\\ on Windows (its documentation names no Linux location)."}) +
         deadline_comments("Claude Desktop", "60 s (4 minutes in later versions)") +
         mcp_servers_block(stdio_server(r, with_deadline(r, kSdkDefaultCutoff)));
}

std::string codex(const Registration& r) {
  const TomlPairs& env = r.env;
  return comments({"Codex: add to ~/.codex/config.toml (or .codex/config.toml in a trusted project).",
                   "tool_timeout_sec replaces Codex's 60 s default for one tool call."}) +
         toml_table({"mcp_servers", "quillmere"}, {{"command", r.binary},
                                                   {"args", std::vector<std::string>{"mcp"}},
                                                   {"env", env},
                                                   {"tool_timeout_sec", std::int64_t{r.timeout_seconds}}});
}

std::string gemini(const Registration& r) {
  json::object server = stdio_server(r, r.env);
  server["timeout"] = static_cast<std::int64_t>(r.timeout_seconds) * 1000;
  return comments({"Gemini CLI: merge into ~/.gemini/settings.json (or .gemini/settings.json in a project).",
                   "\"timeout\" is in milliseconds; Gemini CLI's default, 600000, would end the call just as the "
                   "question does."}) +
         mcp_servers_block(std::move(server));
}

std::string cursor(const Registration& r) {
  return comments({"Cursor: merge into ~/.cursor/mcp.json (or .cursor/mcp.json in a project)."}) +
         deadline_comments("Cursor", "5 minutes") +
         mcp_servers_block(stdio_server(r, with_deadline(r, kFiveMinuteCutoff)));
}

std::string cline(const Registration& r) {
  json::object server = stdio_server(r, r.env);
  server["timeout"] = r.timeout_seconds;
  return comments({"Cline: merge into cline_mcp_settings.json (MCP Servers > Configure MCP Servers opens it). Cline's",
                   "documentation gives no path; with VS Code on Linux it is usually",
                   "~/.config/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
                   "\"timeout\" is the panel's Network Timeout (30 s to 1 hour, default 1 minute), in seconds; the",
                   "documentation names only the panel, the key and its unit come from Cline's source."}) +
         mcp_servers_block(std::move(server));
}

std::string windsurf(const Registration& r) {
  return comments({"Windsurf: merge into ~/.codeium/windsurf/mcp_config.json.",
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

int deadline_below(int cutoff_seconds) {
  return cutoff_seconds - std::max(10, cutoff_seconds / 10);
}

const std::vector<SetupClient>& setup_client_table() {
  static const std::vector<SetupClient> clients = {
      {"json", "an \"mcpServers\" block, the form most desktop assistants and editors read", generic_json},
      {"cli", "the `mcp add` command line that agent CLIs and editors accept", generic_cli},
      {"vscode", "a .vscode/mcp.json (or user mcp.json) for VS Code; answers before its 5-minute cut-off", vscode},
      {"claude-code", "the `claude mcp add-json` command, and the MCP_TOOL_TIMEOUT Claude Code needs", claude_code},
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
