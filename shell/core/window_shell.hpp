// The contract every window backend fulfils (shell/<backend>/window_shell.cpp;
// CMake's QUILLMERE_SHELL_BACKEND picks which one is built). The core decides,
// the backend only wires those decisions to its toolkit:
//   - each configured window, with its options, opening page_url(initial_asset);
//   - the asset table served under kScheme, each request answered by
//     answer_asset_request (asset_request.hpp), the scheme a secure context
//     that may make cross-origin requests;
//   - per window a Bridge (bridge.hpp): its script injected into the top frame at
//     document start, page_committed on every committed load, every message the
//     page posts handed to receive, and the BridgeHost hooks (close, launch);
//   - links (links.hpp): a request for a new window goes to open_external when
//     may_open_outside allows it and is dropped otherwise; mail and phone links
//     go to open_external even without one;
//   - notifications granted only to trusted pages (Bridge::page_trusted);
//   - the trace lines of trace.hpp for each event when trace::enabled(), and the
//     trace observer script (injected_scripts.hpp) in its own script world;
//   - the window's life (window_life.hpp): every close, show, the page's web
//     process ending and the idle clock go through WindowLife, whose steps the
//     backend carries out; with `life.served`, the server's line on standard
//     input (server_line.hpp) read from the event loop;
//   - the setup hook run once the windows exist, then the event loop until the
//     last window closes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "commands.hpp"
#include "common/result.hpp"
#include "config.hpp"
#include "setup_hook.hpp"
#include "web_url.hpp"
#include "window_life.hpp"

namespace quillmere::shell {

struct ShellRun {
  const AppConfig* config = nullptr;
  const assets::AssetTable* assets = nullptr;
  const CommandDispatcher* dispatcher = nullptr;
  TrustedOrigins trusted{kFeedbackServerPort};
  LifeOptions life;  // a shell started by hand: closing the window ends it
  // Run once, right after the window "main" exists and has started loading its page.
  std::function<void(const WindowLookup&)> setup;
};

// Runs until the last window closes (or, for a served shell, until its life
// ends: the server gone, the idle clock, a hidden page's web process gone). An error when the shell cannot start
// (no display, say), naming the cause.
Result<int> run_window_shell(ShellRun& run);

// The address a window opens for an asset key ("/index.html" -> "quillmere://app/index.html").
inline std::string page_url(std::string_view asset_key) {
  return std::string(kSchemeOrigin) + std::string(asset_key);
}

}  // namespace quillmere::shell
