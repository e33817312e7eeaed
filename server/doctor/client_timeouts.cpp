// Each quillmere registration's time-out set against the question's wait: long
// enough, or short but with QUILLMERE_CLIENT_DEADLINE (or --deadline) below it,
// which makes the server answer "still waiting, call again" before the cut-off.
#include "doctor/client_timeouts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/client_limits.hpp"
#include "app/options.hpp"
#include "mcp/mcp_server.hpp"

namespace quillmere::doctor {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::string_view kName = "client time-out";

std::string duration(milliseconds length) {
  auto whole = std::chrono::duration_cast<seconds>(length);
  if (whole < std::chrono::hours(2)) return fmt::format("{} s", whole.count());
  return fmt::format("about {} hours", std::chrono::round<std::chrono::hours>(length).count());
}

// The deadline the server will keep for this entry: --deadline in its
// arguments, else QUILLMERE_CLIENT_DEADLINE in its env, read as the server reads them.
Result<std::optional<milliseconds>> deadline_of(const ClientEntry& entry) {
  std::vector<std::string_view> words(entry.args.begin(), entry.args.end());
  auto options = app::parse_options(words);
  if (!options) return err(fmt::format("its arguments do not start the server: {}", options.error().message));
  if (options->deadline) return std::optional(*options->deadline);
  if (!entry.deadline_env) return std::optional<milliseconds>();
  auto parsed = mcp::parse_client_deadline(*entry.deadline_env, "QUILLMERE_CLIENT_DEADLINE");
  if (!parsed) return err(parsed.error().message);
  return std::optional(*parsed);
}

Check check_entry(const ClientEntry& entry, seconds wait) {
  std::string name(kName);
  std::string where = entry.client + ", " + entry.place;
  std::string cutoff = fmt::format("cut off after {} ({})", duration(entry.cutoff), entry.cutoff_from);
  auto deadline = deadline_of(entry);
  if (!deadline)
    return {name, Verdict::warn, fmt::format("{}: {}", where, deadline.error().message),
            "give QUILLMERE_CLIENT_DEADLINE (or --deadline) whole seconds below the client's cut-off"};
  // How long one call is held: the question's wait, or less where the server answers that
  // client "call again" sooner. A cut-off only at it would race the answer sent then.
  milliseconds held = wait;
  std::string holding = fmt::format("the {} s a question waits", wait.count());
  if (entry.answered_within && *entry.answered_within < held) {
    held = *entry.answered_within;
    holding = fmt::format("the {} after which the server answers {} \"call again\"", duration(held), entry.client);
  }
  if (entry.cutoff > held)
    return {name, Verdict::ok, fmt::format("{}: {}, longer than {}", where, cutoff, holding), {}};
  int below = app::deadline_below(static_cast<int>(std::chrono::duration_cast<seconds>(entry.cutoff).count()));
  std::string set_deadline = below > 0 ? fmt::format("QUILLMERE_CLIENT_DEADLINE={} in the entry's env", below)
                                       : std::string("a longer cut-off");
  // The server answers a margin before its deadline, so a deadline at the cut-off itself is in time.
  const std::optional<milliseconds>& kept = *deadline;
  if (kept && *kept <= entry.cutoff)
    return {name,
            Verdict::ok,
            fmt::format("{}: {}, and the server answers \"call again\" at its deadline of {} first", where, cutoff,
                        duration(*kept)),
            {}};
  // What `quillmere setup` gives for the default wait, and as much more for a longer one.
  long long enough = std::max<long long>(app::kRegisteredTimeoutSeconds, wait.count() * 3 / 2);
  std::string fix = entry.raise ? fmt::format("{}, or set {}", entry.raise(enough), set_deadline)
                                : fmt::format("{} has no time-out setting: set {}", entry.client, set_deadline);
  if (kept)
    return {name, Verdict::warn,
            fmt::format("{}: {}, before its deadline of {}: the call ends before the server answers", where, cutoff,
                        duration(*kept)),
            fix};
  return {name, Verdict::warn,
          fmt::format("{}: {}, no longer than {}: a long question is cut off", where, cutoff, holding), fix};
}

}  // namespace

std::vector<Check> client_timeout_checks(const ClientScan& scan, seconds wait) {
  std::vector<Check> checks;
  std::string name(kName);
  for (const auto& entry : scan.entries) checks.push_back(check_entry(entry, wait));
  for (const auto& file : scan.unreadable)
    checks.push_back({name, Verdict::warn, fmt::format("{}, {}: cannot be read: {}", file.client, file.file, file.why),
                      fmt::format("repair the file; {} cannot read it either", file.client)});
  if (checks.empty()) {
    std::string searched;
    for (const auto& file : scan.read) searched += (searched.empty() ? "" : ", ") + file;
    checks.push_back({name,
                      Verdict::ok,
                      searched.empty() ? std::string("no client settings found to check")
                                       : "no quillmere registration in " + searched,
                      {}});
  }
  return checks;
}

}  // namespace quillmere::doctor
