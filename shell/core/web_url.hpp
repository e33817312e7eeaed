// Decisions about addresses: where MCP_WEB_URL sends the window at start-up,
// and which pages may use the bridge (the shell's own scheme and the feedback
// server's origin).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback.hpp"
#include "common/result.hpp"

namespace quillmere::shell {

// A parsed http(s) address that a window may be sent to. Anything else
// (relative, no host, "localhost:8765" read as scheme "localhost", file://, empty)
// is an error naming why.
Result<std::string> parse_navigable_url(std::string_view value);

// scheme://host[:port] in lower case with the scheme's default port left out;
// an error for a value that is not an absolute URL with a host.
Result<std::string> origin_of(std::string_view url);

// The origins whose pages get answers from the bridge.
class TrustedOrigins {
 public:
  // The shell's own scheme and the feedback server on loopback at `port`
  // (127.0.0.1, localhost, [::1]).
  explicit TrustedOrigins(int port);
  void add(std::string origin) { origins_.push_back(std::move(origin)); }
  bool trusts(std::string_view page_uri) const;
  const std::vector<std::string>& origins() const { return origins_; }

 private:
  std::vector<std::string> origins_;
};

inline constexpr int kFeedbackServerPort = kDefaultPort;

}  // namespace quillmere::shell
