// What each real client does with a tool's result and with a call that waits
// long, and therefore what it gets from us. The one place where clients are
// told apart; tests/interop runs the real CLIs to prove the rows.
//
// | client (clientInfo.name) | result                        | tasks          | long plain call             |
// |--------------------------|-------------------------------|----------------|-----------------------------|
// | claude-code              | `content` only, no schema     | never: inline  | "still waiting" before 120 s |
// | codex-mcp-client (Codex) | `content` only, no schema     | as declared    | as registered               |
// | opencode                 | `content` only, no schema     | as declared    | as registered               |
// | gemini-cli, others       | `content` + `structuredContent` | as declared  | as registered               |
//
// Why, client by client, is written beside each row in client_policy.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quillmere::mcp {

struct ClientPolicy {
  std::string_view client;  // the name the row matches ("" for every other client)
  // The client hands the model `content` (text and images) even when a
  // `structuredContent` record comes with it. A client that hands over only the
  // record would hide the reply's text, its images and every instruction, so it
  // gets `content` alone and the tool is listed to it without an output schema.
  bool reads_content_beside_record = true;
  // The client keeps the model waiting on a task's result. One that moves a
  // task to the background and hands its result over later, as a notice that
  // is not the person's words, is answered inline instead.
  bool waits_on_tasks = true;
  // A plain call still running after this long is moved to the background by
  // the client; such a call answers "still waiting, call again" before then.
  std::optional<std::chrono::milliseconds> backgrounds_after = std::nullopt;
};

// The row for a client, by the name it gave in `clientInfo`.
const ClientPolicy& policy_for(std::string_view client_name);

// How long a plain call may wait before it answers "still waiting": the
// client's own cut-off (QUILLMERE_CLIENT_DEADLINE) or its background threshold,
// whichever comes first; none when neither is known.
std::optional<std::chrono::milliseconds> waiting_limit(const ClientPolicy& policy,
                                                       std::optional<std::chrono::milliseconds> client_deadline,
                                                       std::optional<std::chrono::milliseconds> background_override);

}  // namespace quillmere::mcp
