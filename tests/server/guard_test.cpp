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
      {"host without port", {"GET", "127.0.0.1", "", "", false}, 403},
      {"host with other port", {"GET", "127.0.0.1:8766", "", "", false}, 403},
      {"host missing", {"GET", "", "", "", false}, 403},
      {"look-alike host", {"GET", "127.0.0.1.evil.example:8765", "", "", false}, 403},
      {"same-origin JSON post", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "application/json", false}, 0},
      {"JSON post with charset", {"POST", "localhost:8765", "http://localhost:8765", "application/json; charset=utf-8", false}, 0},
      {"post from another site", {"POST", "127.0.0.1:8765", "http://evil.example", "application/json", false}, 403},
      {"post from null origin", {"POST", "127.0.0.1:8765", "null", "application/json", false}, 403},
      {"post without origin", {"POST", "127.0.0.1:8765", "", "application/json", false}, 403},
      {"https origin is another origin", {"POST", "127.0.0.1:8765", "https://127.0.0.1:8765", "application/json", false}, 403},
      {"form post", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "application/x-www-form-urlencoded", false}, 415},
      {"text post", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "text/plain", false}, 415},
      {"post without content type", {"POST", "127.0.0.1:8765", "http://127.0.0.1:8765", "", false}, 415},
      {"websocket from the page", {"GET", "127.0.0.1:8765", "http://127.0.0.1:8765", "", true}, 0},
      {"websocket from another site", {"GET", "127.0.0.1:8765", "http://evil.example", "", true}, 403},
      {"websocket without origin", {"GET", "127.0.0.1:8765", "", "", true}, 403},
  };
  for (const auto& c : cases) {
    auto verdict = check_request(c.input, port);
    EXPECT_EQ(verdict.status, c.status) << c.name << ": " << verdict.reason;
    EXPECT_EQ(verdict.reason.empty(), c.status == 0) << c.name;
  }
}

}  // namespace
