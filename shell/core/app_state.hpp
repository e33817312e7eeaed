// The shell's one piece of managed state. Both fields are fixed when the state
// is registered and never written afterwards, so command bodies read it without
// a lock. Start-up does not copy MCP_WEB_URL into web_url.
#pragma once

#include <string>

namespace quillmere::shell {

struct AppState {
  const std::string web_url;  // the feedback page's URL as the shell knows it: empty
  const bool desktop_mode = false;
};

}  // namespace quillmere::shell
