// The WebKitGTK window shell: creates the configured window with its web view,
// serves the asset table under the shell's scheme, carries the bridge, sends
// links meant for a new window to the user's browser, and runs the event loop.
#pragma once

#include <functional>

#include "asset_table.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "result.hpp"
#include "setup_hook.hpp"
#include "web_url.hpp"

namespace quillmere::shell {

struct ShellRun {
  const AppConfig* config = nullptr;
  const assets::AssetTable* assets = nullptr;
  const CommandDispatcher* dispatcher = nullptr;
  TrustedOrigins trusted{kFeedbackServerPort};
  // Run once, right after the window "main" exists and has started loading its page.
  std::function<void(const WindowLookup&)> setup;
};

// Runs until the last window closes. An error when the shell cannot start
// (no display, say), naming the cause.
Result<int> run_window_shell(ShellRun& run);

}  // namespace quillmere::shell
