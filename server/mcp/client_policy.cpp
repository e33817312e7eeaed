#include "mcp/client_policy.hpp"

#include <algorithm>
#include <array>

namespace quillmere::mcp {

using namespace std::chrono_literals;

namespace {

constexpr std::array kPolicies = {
    // Claude Code hands the model JSON.stringify(structuredContent) whenever the
    // record is present and drops the `content` text (anthropics/claude-code
    // issues 54450, 55677, 79944: seen on 2.1.121 to 2.1.280). Interactive
    // sessions move a task-augmented call to the background at once and give the
    // model its result later as a "[SYSTEM NOTIFICATION - NOT USER INPUT]" notice,
    // HTML-escaped and with images as file paths; headless `claude -p` waits. A
    // plain call running past CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS (120 s by
    // default, since 2.1.212) is moved to the background the same way.
    ClientPolicy{.client = "claude-code",
                 .reads_content_beside_record = false,
                 .waits_on_tasks = false,
                 .backgrounds_after = 120s},
    // Codex turns a result that carries `structuredContent` into that record
    // alone: its text and every image are gone before the model sees them
    // (openai/codex issue 38287; the images seen dropped with 0.177.3).
    ClientPolicy{.client = "codex-mcp-client", .reads_content_beside_record = false},
    ClientPolicy{.client = "codex", .reads_content_beside_record = false},
    // opencode prefers the stringified record too (anomalyco/opencode PR 32868,
    // declined as intended behaviour).
    ClientPolicy{.client = "opencode", .reads_content_beside_record = false},
};

// Gemini CLI passes `content` (text and images) through beside the record, and
// waits on a plain call as long as progress comes; it is the default row.
constexpr ClientPolicy kEveryOtherClient{};

}  // namespace

const ClientPolicy& policy_for(std::string_view client_name) {
  auto found = std::find_if(kPolicies.begin(), kPolicies.end(),
                            [&](const ClientPolicy& policy) { return policy.client == client_name; });
  return found == kPolicies.end() ? kEveryOtherClient : *found;
}

std::optional<std::chrono::milliseconds> waiting_limit(const ClientPolicy& policy,
                                                       std::optional<std::chrono::milliseconds> client_deadline,
                                                       std::optional<std::chrono::milliseconds> background_override) {
  auto background = policy.backgrounds_after;
  // The client's own threshold, when the person set it: a zero turns it off.
  if (background && background_override) {
    background = background_override->count() > 0 ? background_override : std::nullopt;
  }
  if (!client_deadline) return background;
  if (!background) return client_deadline;
  return std::min(*client_deadline, *background);
}

}  // namespace quillmere::mcp
