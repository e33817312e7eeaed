#include "http/guard.hpp"

#include <gtest/gtest.h>

using quillmere::http::check_request;
using quillmere::http::GuardInput;

namespace {

struct GuardCase {
  const char* name;
  GuardInput input;
  unsigned status;
};

TEST(Guard, DecidesEveryRequestAtTheDoor) {
  const unsigned short port = 8765;
  const std::vector<GuardCase> cases = {
      {"plain page load", {"GET", "127.0.0.1:8765", "", "", false}, 0},
      {"localhost in any case", {"GET", "LocalHost:8765", "", "", false}, 0},
      {"IPv6 loopback", {"GET", "[::1]:8765", "", "", false}, 0},
      {"rebinding host", {"GET", "evil.example:8765", "", "", false}, 403},
      {"host without port (forwarded to port 80)", {"GET", "127.0.0.1", "", "", false}, 0},
      {"forwarded port", {"GET", "127.0.0.1:9041", "", "", false}, 0},
      {"host with a port that is no port", {"GET", "127.0.0.1:99999", "", "", false}, 403},
      {"host with a port of letters", {"GET", "localhost:http", "", "", false}, 403},
      {"host missing", {"GET", "", "", "", false}, 403},
      {"look-alike host", {"GET", "127.0.0.1.evil.example:8765", "", "", false}, 403},
      {"same-origin JSON post", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "application/json", false}, 0},
      {"JSON post with charset",
       {"POST", "localhost:8765", "http://localhost:8765", "application/json; charset=utf-8", false},
       0},
      {"post from another site", {"POST", "127.0.0.1:8765", "http://evil.example", "application/json", false}, 403},
      {"post from null origin", {"POST", "127.0.0.1:8765", "null", "application/json", false}, 403},
      {"post without origin", {"POST", "127.0.0.1:8765", "", "application/json", false}, 403},
      {"https origin is another origin",
       {"POST", "127.0.0.1:8765", "https://127.0.0.1:8765", "application/json", false},
       403},
      {"form post",
       {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "application/x-www-form-urlencoded", false},
       415},
      {"text post", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "text/plain", false}, 415},
      {"post without content type", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "", false}, 415},
      {"websocket from the page", {"GET", "127.0.0.1:8765", "http://127.0.0.1:8765", "", true}, 0},
      {"websocket from another site", {"GET", "127.0.0.1:8765", "http://evil.example", "", true}, 403},
      {"websocket without origin", {"GET", "127.0.0.1:8765", "", "", true}, 403},
      {"websocket through a forwarded port", {"GET", "127.0.0.1:9041", "http://127.0.0.1:9041", "", true}, 0},
      {"post through a forwarded port",
       {"POST", "localhost:9041", "http://LOCALHOST:9041", "application/json", false},
       0},
      {"forwarded page talking to the server's own port",
       {"GET", "127.0.0.1:8765", "http://127.0.0.1:9041", "", true},
       403},
      {"own origin through a forwarded host",
       {"POST", "127.0.0.1:9041", "http://localhost:8765", "application/json", false},
       0},
      {"page on another local port", {"GET", "127.0.0.1:8765", "http://127.0.0.1:3000", "", true}, 403},
      {"another local port posting",
       {"POST", "127.0.0.1:8765", "http://localhost:3000", "application/json", false},
       403},
      {"origin names the host with another scheme", {"GET", "127.0.0.1:9041", "https://127.0.0.1:9041", "", true}, 403},
  };
  for (const auto& c : cases) {
    auto verdict = check_request(c.input, port);
    if (verdict) {
      EXPECT_EQ(c.status, 0u) << c.name << " was let through";
    } else {
      EXPECT_EQ(verdict.error().status, c.status) << c.name << ": " << verdict.error().reason;
      EXPECT_FALSE(verdict.error().reason.empty()) << c.name;
    }
  }
}

}  // namespace
