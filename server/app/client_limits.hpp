// How long each MCP client lets a tool call run, as its documentation gives it
// or, for clients that document none, as their users have reported it. `setup`
// prints registrations that outlast these; `doctor` compares the registrations
// it finds with them.
#pragma once

#include <algorithm>
#include <chrono>

namespace quillmere::app {

using namespace std::chrono_literals;

// The tool-call time-out `setup` gives clients that have a setting: past the
// question's 600 s default wait, with room for the answer to arrive.
inline constexpr int kRegisteredTimeoutSeconds = 900;

// Claude Code: MCP_TOOL_TIMEOUT's default, "about 28 hours", and the least a
// per-server `timeout` must be for Claude Code to read it (smaller values are
// ignored). https://code.claude.com/docs/en/mcp, https://code.claude.com/docs/en/env-vars
inline constexpr std::chrono::milliseconds kClaudeCodeDefaultToolTimeout{100'000'000};
inline constexpr std::chrono::milliseconds kClaudeCodeLeastServerTimeout{1000};
// Claude Code moves a tool call still running after CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS
// (2 minutes by default) to the background, and hands its late reply to the model
// as not coming from the person; the server answers it "call again" before then.
inline constexpr std::chrono::milliseconds kClaudeCodeAutoBackground{120'000};
// Codex: tool_timeout_sec's default, 300 s since openai/codex#28234 (June 2026).
// https://developers.openai.com/codex/config-file/config-reference (which still said 60 s when
// last checked; the source and its pull request say 300).
inline constexpr std::chrono::seconds kCodexDefaultToolTimeout = 300s;
// Gemini CLI: a server's "timeout" default, 600000 ms.
// https://google-gemini.github.io/gemini-cli/docs/tools/mcp-server.html
inline constexpr std::chrono::seconds kGeminiDefaultTimeout = 600s;
// Cline: the panel's Network Timeout, "timeout" in seconds, default 1 minute.
// https://docs.cline.bot/mcp/configuring-mcp-servers
inline constexpr std::chrono::seconds kClineDefaultTimeout = 60s;
// Clients with no time-out setting, as their users report them: the MCP
// TypeScript SDK's default request time-out, which Claude Desktop has been seen
// to keep (and Windsurf is assumed to), and the 5 minutes after which VS Code's
// and Cursor's agents cancel a tool call.
inline constexpr std::chrono::seconds kSdkDefaultCutoff = 60s;
inline constexpr std::chrono::seconds kEditorAgentCutoff = 300s;

// The seconds to give QUILLMERE_CLIENT_DEADLINE for a client that cuts a tool call
// off after `cutoff_seconds`: a margin below it, so the answer is out in time.
constexpr int deadline_below(int cutoff_seconds) {
  return cutoff_seconds - std::max(10, cutoff_seconds / 10);
}

}  // namespace quillmere::app
