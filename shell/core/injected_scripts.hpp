// The scripts every backend injects into the top frame at document start, before
// any page script runs, and the names their messages arrive under.
//
// The bridge script defines window.__QUILLMERE__: invoke(command, args) -> Promise,
// closeWindow(), presentWindow(), openExternal(url), and readClipboardImage() and
// takeDroppedFiles() (sent only while the page handles a paste or a drop the person
// made). Each call posts one JSON text
//   {"token": <the bridge's token>, "kind": "invoke"|"close"|"present"|"open"|
//    "clipboard-image"|"dropped-files", "payload": ...}
// to the message handler kBridgeHandler and resolves with the answer's value
// (or rejects with its error); see bridge.hpp for how it is answered.
//
// The trace observer runs in its own script world (kTraceWorld) and posts
// "dom <#id=text | ...>" to kTraceHandler whenever the document changes; it is
// only installed with QUILLMERE_SHELL_TRACE.
//
// Both post through window.webkit.messageHandlers, which WebKitGTK and macOS's
// WKWebView provide alike.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::shell {

inline constexpr std::string_view kBridgeHandler = "quillmere";
inline constexpr std::string_view kTraceHandler = "trace";
inline constexpr std::string_view kTraceWorld = "quillmere-trace";

// The bridge script carrying `token`, which only it and the bridge know.
std::string bridge_script(std::string_view token);

// The trace observer script.
std::string_view trace_script();

}  // namespace quillmere::shell
