// The script bridge: window.__QUILLMERE__ with invoke(command, args) -> Promise,
// closeWindow(), presentWindow(), openExternal(url), and readClipboardImage() and
// takeDroppedFiles() (answered only while the page handles a paste or a drop
// the person made), injected at document start into every
// top-level page the window loads. Calls are answered only for pages of the
// shell's own scheme and of the feedback server's origin; others get an error.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "commands.hpp"
#include "native_attachments.hpp"
#include "web_url.hpp"

namespace quillmere::shell {

struct BridgeContext {
  const CommandDispatcher* dispatcher = nullptr;
  TrustedOrigins trusted{kFeedbackServerPort};
  std::function<void()> close_window;
  std::function<void()> present_window;
  GtkWidget* clipboard_owner = nullptr;  // the widget whose display's clipboard a paste reads
  DropWatcher* drops = nullptr;
  std::string committed_uri;  // the top page's address, updated when a load commits
  std::string token;          // known only to the injected bridge script
};

// Registers the message handler and the bridge script on `manager`.
void install_bridge(WebKitUserContentManager* manager, BridgeContext& context);

// Installs the trace observer (an isolated script world that reports the page's
// text by element id); only used with QUILLMERE_SHELL_TRACE.
void install_trace_observer(WebKitUserContentManager* manager);

// Opens an http, https, mailto or tel address in the user's default application.
Result<bool> open_external(const std::string& url);

}  // namespace quillmere::shell
