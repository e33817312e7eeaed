/*
 * Carries script messages from a page to the Bridge and its answers back, and injects the scripts
 * that send them. A message arrives as a WebKit signal, is wrapped with a reply that can outlive
 * the signal, and goes to the bridge as text. The trace observer uses the same kind of signal but
 * only reports what it receives, from a script world of its own.
 */
#include "webkit_bridge.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "injected_scripts.hpp"
#include "trace.hpp"

namespace quillmere::shell {
namespace {

// Holds a message's reply until the bridge answers, now or from a later turn of
// the main loop.
class Responder {
 public:
  // WebKit lends the value and the reply for the length of the signal, so both the context and the
  // reply get a reference of their own. The context is kept because the answer's string must be
  // created in it.
  Responder(JSCValue* received, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(received)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~Responder() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  // Shared because std::function must be copyable: every copy of the answer refers to the same
  // reply, and the last one to go releases it.
  auto responder = std::make_shared<Responder>(value, reply);
  Bridge::Reply answer = [responder](const std::string& text) { responder->send(text); };
  // Tested before converting, since jsc_value_to_string would turn a number or an object into text
  // too, and the bridge would take it for a message.
  if (!jsc_value_is_string(value)) {
    bridge.refuse_unreadable(answer);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  bridge.receive(text ? text : "", answer);
  g_free(text);
  // TRUE tells WebKit the message is handled, even when the reply is sent later.
  return TRUE;
}

// Accepts a value of any type in its string form and sends no reply, hence the FALSE.
gboolean on_trace_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  gchar* text = jsc_value_to_string(value);
  trace::page_report(text ? text : "");
  g_free(text);
  return FALSE;
}

// A null world means the page's own script world. With no allow or block list, the script is not
// limited to certain addresses.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference after the add.
  webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, Bridge& bridge) {
  std::string handler(kBridgeHandler);
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_bridge_message),
                   &bridge);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr))
    spdlog::error("bridge: the message handler \"{}\" could not be registered", handler);
  add_script(manager, bridge.script(), nullptr);
}

void install_trace_observer(WebKitUserContentManager* manager) {
  std::string handler(kTraceHandler);
  std::string world(kTraceWorld);
  g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_trace_message),
                   nullptr);
  // The handler and the script must name the same world, because a handler is visible only to
  // scripts in the world it is registered for.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), world.c_str());
  add_script(manager, std::string(trace_script()), world.c_str());
}

}  // namespace quillmere::shell
