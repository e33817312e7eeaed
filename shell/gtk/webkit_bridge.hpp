// Connects a window's Bridge to WebKit: the script message handler whose messages
// the bridge answers, and the bridge script injected at document start into the
// top frame of every page the window loads.
#pragma once

#include <webkit2/webkit2.h>

#include "bridge.hpp"

namespace quillmere::shell {

// Registers the message handler and the bridge script on `manager`; `bridge`
// must outlive the manager's web view.
void install_bridge(WebKitUserContentManager* manager, Bridge& bridge);

// Installs the trace observer in its own script world; only used with QUILLMERE_SHELL_TRACE.
void install_trace_observer(WebKitUserContentManager* manager);

}  // namespace quillmere::shell
