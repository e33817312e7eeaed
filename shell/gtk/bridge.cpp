/*
 * Carries calls from page script to the shell and their answers back. install_bridge makes a
 * token, writes it into the injected script and connects on_bridge_message; each call then arrives
 * as a JSON string that answer_message checks for the token, then for a trusted page, before it
 * acts on the kind. Answers are JSON text too, which the script turns into a resolved or rejected
 * promise. The BridgeContext is shared by pointer and read on each message, so it must outlive the
 * signal connection. The trace observer is a separate, one-way channel.
 */
#include "bridge.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <boost/json.hpp>
#include <memory>
#include <optional>

#include "content_policy.hpp"
#include "trace.hpp"

namespace quillmere::shell {
namespace json = boost::json;
namespace {

// The same name is spelled out in the script's messageHandlers lookup and in the signal detail in
// install_bridge; change all three together or calls never arrive.
constexpr const char* kHandler = "quillmere";
// The handler and the script must both use this world's name, or the script finds no
// messageHandlers.trace.
constexpr const char* kTraceWorld = "quillmere-trace";

// Captures postMessage and JSON at document start, before any page script runs,
// so a page cannot intercept the token by replacing them.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__QUILLMERE__ || window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quillmere;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse;
  var later = window.setTimeout.bind(window);
  var token = '@TOKEN@';
  // The clipboard and dropped files are read only while a paste or drop that the
  // person made is being handled, once per event, never at a script's whim.
  var userEvent = null;
  function remember(event) {
    if (!event.isTrusted) return;
    userEvent = event;
    later(function () { if (userEvent === event) userEvent = null; }, 0);
  }
  window.addEventListener('paste', remember, true);
  window.addEventListener('drop', remember, true);
  function during(type, kind) {
    if (!userEvent || userEvent.type !== type) {
      return Promise.reject(new Error(kind + ': only while the page handles a ' + type + ' the person made'));
    }
    userEvent = null;
    return send(kind, null);
  }
  function send(kind, payload) {
    var message;
    try {
      message = stringify({ token: token, kind: kind, payload: payload });
    } catch (e) {
      return Promise.reject(new TypeError('arguments cannot be sent as JSON: ' + e.message));
    }
    return post(message).then(function (reply) {
      var answer = parse(reply);
      if (answer.ok) return answer.value;
      throw new Error(answer.error);
    });
  }
  var bridge = Object.freeze({
    invoke: function (command, args) {
      if (typeof command !== 'string') return Promise.reject(new TypeError('invoke: the command must be a string'));
      return send('invoke', { command: command, args: args === undefined ? null : args });
    },
    closeWindow: function () { return send('close', null); },
    presentWindow: function () { return send('present', null); },
    openExternal: function (url) { return send('open', { url: String(url) }); },
    readClipboardImage: function () { return during('paste', 'clipboard-image'); },
    takeDroppedFiles: function () { return during('drop', 'dropped-files'); }
  });
  Object.defineProperty(window, '__QUILLMERE__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();)JS";

// Reports the text of every element that has an id whenever the document changes.
// Runs in its own script world, so the page neither sees it nor is governed by it.
constexpr std::string_view kTraceScript = R"JS((function () {
  var post = window.webkit.messageHandlers.trace;
  var last = '';
  function shown(el) {
    if (el.hidden || el.getClientRects().length === 0) return false;
    var style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }
  function report() {
    var parts = [];
    var nodes = document.querySelectorAll('[id]');
    for (var i = 0; i < nodes.length && i < 40; i++) {
      var el = nodes[i];
      parts.push('#' + el.id + (shown(el) ? '' : '(hidden)') + '=' +
                 (el.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 4000));
    }
    var text = parts.join(' | ');
    if (text !== last) { last = text; post.postMessage('dom ' + text); }
  }
  new MutationObserver(report).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  document.addEventListener('DOMContentLoaded', report);
  window.addEventListener('load', report);
})();)JS";

// The script returns value when ok is true, so 3 travels as {"ok":true,"value":3}; when ok is
// false it throws an Error with the error text.
std::string reply_ok(const json::value& value) {
  json::object answer{{"ok", true}, {"value", value}};
  return json::serialize(answer);
}

std::string reply_error(const std::string& message) {
  json::object answer{{"ok", false}, {"error", message}};
  return json::serialize(answer);
}

// Answers a bridge message now or later (the clipboard answers from the main loop).
class Responder {
 public:
  // The context is borrowed from the received value and the reply from WebKit, so both get a
  // reference of their own; a clipboard answer may be sent after the signal handler has returned.
  Responder(JSCValue* received, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(received)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~Responder() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  // A copy would drop the same two references twice; sharing goes through shared_ptr.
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

// Null when the answer follows later through `responder`.
std::optional<std::string> answer_message(BridgeContext& bridge, const std::string& text,
                                          const std::shared_ptr<Responder>& responder) {
  boost::system::error_code ec;
  // With an error code passed, bad JSON does not throw. Bad JSON, a value that is not an object,
  // and a missing or non-string token all leave token null and get the same refusal.
  json::value parsed = json::parse(text, ec);
  const json::object* message = ec ? nullptr : parsed.if_object();
  const json::string* token = message && message->contains("token") ? message->at("token").if_string() : nullptr;
  if (!token || *token != bridge.token) {
    spdlog::warn("bridge: a message without the bridge's token was refused (page {})", bridge.committed_uri);
    trace::line("bridge", "rejected forged " + bridge.committed_uri);
    return reply_error("refused: not sent through window.__QUILLMERE__");
  }
  const json::string* kind = message->contains("kind") ? message->at("kind").if_string() : nullptr;
  std::string kind_text = kind ? std::string(*kind) : "";
  // The page is judged by the address of the last committed load, not by anything in the message.
  // This comes after the token check and before the payload is looked at.
  if (!bridge.trusted.trusts(bridge.committed_uri)) {
    spdlog::warn("bridge: {} call refused for page {} (not the shell's own pages or the feedback server)", kind_text,
                 bridge.committed_uri);
    trace::line("bridge", "rejected " + kind_text + " " + bridge.committed_uri);
    return reply_error("refused: this page (" + bridge.committed_uri + ") may not use the desktop bridge");
  }
  trace::line("bridge", "accepted " + kind_text + " " + bridge.committed_uri);
  const json::value* payload = message->if_contains("payload");
  const json::object* fields = payload ? payload->if_object() : nullptr;

  if (kind_text == "invoke") {
    const json::string* command = fields && fields->contains("command") ? fields->at("command").if_string() : nullptr;
    if (!command) return reply_error("invoke: the command must be a string");
    // fields cannot be null here, since command was found in it. Left-out arguments reach the
    // command as JSON null.
    const json::value* args = fields->if_contains("args");
    auto result = bridge.dispatcher->invoke(*command, args ? *args : json::value(nullptr));
    if (!result) {
      spdlog::info("bridge: command {} failed: {}", std::string(*command), result.error().message);
      return reply_error(result.error().message);
    }
    return reply_ok(result.value());
  }
  if (kind_text == "close") {
    // Closing from inside the message handler would tear the view down under
    // WebKit's feet; the reply goes first, the window closes on the next idle.
    if (bridge.close_window) bridge.close_window();
    return reply_ok(nullptr);
  }
  if (kind_text == "present") {
    if (bridge.present_window) bridge.present_window();
    return reply_ok(nullptr);
  }
  if (kind_text == "open") {
    const json::string* url = fields && fields->contains("url") ? fields->at("url").if_string() : nullptr;
    if (!url) return reply_error("openExternal: the address must be a string");
    auto opened = open_external(std::string(*url));
    if (!opened) return reply_error(opened.error().message);
    return reply_ok(nullptr);
  }
  // The callback's copy of responder keeps WebKit's reply alive until the image arrives, and
  // nullopt tells on_bridge_message not to answer meanwhile. With no clipboard_owner the call
  // falls through to the unknown-call error, as dropped-files does without drops.
  if (kind_text == "clipboard-image" && bridge.clipboard_owner) {
    read_clipboard_image(bridge.clipboard_owner, [responder](Result<json::value> image) {
      responder->send(image ? reply_ok(image.value()) : reply_error(image.error().message));
    });
    return std::nullopt;
  }
  if (kind_text == "dropped-files" && bridge.drops) {
    return reply_ok(bridge.drops->take_dropped_files());
  }
  return reply_error("unknown bridge call \"" + kind_text + "\"");
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<BridgeContext*>(data);
  auto responder = std::make_shared<Responder>(value, reply);
  // Checked before conversion, because jsc_value_to_string turns other values into text as well,
  // running an object's own toString.
  if (!jsc_value_is_string(value)) {
    responder->send(reply_error("refused: not sent through window.__QUILLMERE__"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto answer = answer_message(bridge, text ? text : "", responder);
  g_free(text);
  if (answer) responder->send(*answer);
  // TRUE tells WebKit the reply is taken care of, even when it is sent later.
  return TRUE;
}

gboolean on_trace_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  gchar* text = jsc_value_to_string(value);
  std::string_view message = text ? text : "";
  auto space = message.find(' ');
  // Splits at the first space: "dom #a=x" gives the event "dom" and the text "#a=x"; without a
  // space the whole message is the event. The view points into text, which is why g_free comes
  // after.
  trace::line(message.substr(0, space), space == std::string_view::npos ? "" : message.substr(space + 1));
  g_free(text);
  return FALSE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, BridgeContext& context) {
  // Set before the source is filled in, so script and context hold the same token. Installing
  // again with this context would replace it, and messages from the earlier script would be
  // refused.
  context.token = make_nonce();
  std::string source(kBridgeScript);
  // 7 is the length of "@TOKEN@". The token lands inside a single-quoted script string, so it must
  // hold no quote, backslash or line break; if the placeholder vanished from the script, replace
  // would throw std::out_of_range.
  source.replace(source.find("@TOKEN@"), 7, context.token);
  // Connected before the handler is registered, so no message can arrive with nobody listening.
  g_signal_connect(manager, "script-message-with-reply-received::quillmere", G_CALLBACK(on_bridge_message), &context);
  // After a failure here the script finds no handler and returns early, leaving the page without
  // window.__QUILLMERE__.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, nullptr))
    spdlog::error("bridge: the message handler \"{}\" could not be registered", kHandler);
  // The two null lists put no limit on addresses, so top-level pages get the script whatever their
  // origin, and answer_message decides per call who is answered.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void install_trace_observer(WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::trace", G_CALLBACK(on_trace_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "trace", kTraceWorld);
  std::string source(kTraceScript);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kTraceWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

Result<bool> open_external(const std::string& url) {
  // Null for text without a scheme, which becomes "" and is refused below. Lower-casing lets
  // "HTTPS:" through like "https:".
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (auto& c : s) c = g_ascii_tolower(c);
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") {
    spdlog::warn("open external: {} refused (only http, https, mailto and tel open outside)", url);
    return err("openExternal: only http, https, mailto and tel addresses open outside, not \"" + url + "\"");
  }
  trace::line("open-external", url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    spdlog::warn("open external: {} could not be opened: {}", url, why);
    return err("openExternal: " + url + " could not be opened: " + why);
  }
  spdlog::info("opened {} outside the window", url);
  return true;
}

}  // namespace quillmere::shell
