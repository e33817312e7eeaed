/*
 * Parses each text message from the page, checks it, and sends JSON text back through the reply
 * callback. The token is compared with the one script() embeds, while trust is judged by page_, so
 * page_committed has to run before messages from a newly shown page are received. Each branch ends
 * in one reply, sent directly except for the clipboard image, where the host's callback sends it.
 */
#include "bridge.hpp"

#include <spdlog/spdlog.h>

#include <boost/json.hpp>

#include "content_policy.hpp"
#include "injected_scripts.hpp"
#include "links.hpp"
#include "trace.hpp"

namespace quillmere::shell {
namespace json = boost::json;
namespace {

constexpr std::string_view kNotFromBridge = "refused: not sent through window.__QUILLMERE__";

std::string reply_ok(const json::value& value) {
  json::object answer{{"ok", true}, {"value", value}};
  return json::serialize(answer);
}

std::string reply_error(std::string_view message) {
  json::object answer{{"ok", false}, {"error", message}};
  return json::serialize(answer);
}

// The string field `name` of `object`, or nullptr when absent or of another type.
const json::string* string_field(const json::object* object, std::string_view name) {
  // Taking a null object lets callers chain lookups without testing each level.
  const json::value* field = object ? object->if_contains(name) : nullptr;
  return field ? field->if_string() : nullptr;
}

}  // namespace

// The dispatcher and the host are kept by reference and must outlive the bridge. The token is set
// only here, so scripts already injected keep matching it.
Bridge::Bridge(const CommandDispatcher& dispatcher, TrustedOrigins trusted, BridgeHost& host, std::string token)
    : dispatcher_(dispatcher),
      trusted_(std::move(trusted)),
      host_(host),
      token_(token.empty() ? make_nonce() : std::move(token)) {}

std::string Bridge::script() const {
  return bridge_script(token_);
}

void Bridge::refuse_unreadable(const Reply& reply) const {
  reply(reply_error(kNotFromBridge));
}

void Bridge::receive(std::string_view text, const Reply& reply) {
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  // Text that does not parse and JSON that is not an object both become null, and so fail the
  // token check. Past that check message cannot be null, which is why the payload lookup uses it
  // untested.
  const json::object* message = ec ? nullptr : parsed.if_object();
  const json::string* token = string_field(message, "token");
  if (!token || *token != token_) {
    spdlog::warn("bridge: a message without the bridge's token was refused (page {})", page_);
    trace::line("bridge", "rejected forged " + page_);
    return reply(reply_error(kNotFromBridge));
  }
  const json::string* kind = string_field(message, "kind");
  // A missing kind becomes empty text, matches no branch and gets the unknown-call answer at the
  // end.
  std::string kind_text = kind ? std::string(*kind) : "";
  if (!page_trusted()) {
    spdlog::warn("bridge: {} call refused for page {} (not the shell's own pages or the feedback server)", kind_text,
                 page_);
    trace::line("bridge", "rejected " + kind_text + " " + page_);
    return reply(reply_error("refused: this page (" + page_ + ") may not use the desktop bridge"));
  }
  trace::line("bridge", "accepted " + kind_text + " " + page_);
  const json::value* payload = message->if_contains("payload");
  const json::object* fields = payload ? payload->if_object() : nullptr;

  if (kind_text == "invoke") {
    const json::string* command = string_field(fields, "command");
    if (!command) return reply(reply_error("invoke: the command must be a string"));
    // Finding a command proves fields is not null, so it can be used directly here.
    const json::value* args = fields->if_contains("args");
    // Absent args are passed as null, which the dispatcher takes as no arguments.
    auto result = dispatcher_.invoke(*command, args ? *args : json::value(nullptr));
    if (!result) {
      spdlog::info("bridge: command {} failed: {}", std::string(*command), result.error().message);
      return reply(reply_error(result.error().message));
    }
    return reply(reply_ok(result.value()));
  }
  if (kind_text == "close") {
    host_.close_window();
    return reply(reply_ok(nullptr));
  }
  if (kind_text == "present") {
    host_.present_window();
    return reply(reply_ok(nullptr));
  }
  if (kind_text == "open") {
    const json::string* url = string_field(fields, "url");
    if (!url) return reply(reply_error("openExternal: the address must be a string"));
    // The result of this call decides the answer: an error from it goes back to the page with its
    // message.
    auto opened = open_external(std::string(*url), [this](const std::string& u) { return host_.launch(u); });
    if (!opened) return reply(reply_error(opened.error().message));
    return reply(reply_ok(nullptr));
  }
  if (kind_text == "clipboard-image") {
    // The reply is captured by value because the answer may come after receive() has returned. The
    // bridge itself is not captured, so this callback does not depend on it.
    return host_.read_clipboard_image([reply](const Result<json::value>& image) {
      reply(image ? reply_ok(image.value()) : reply_error(image.error().message));
    });
  }
  if (kind_text == "dropped-files") return reply(reply_ok(host_.take_dropped_files()));
  reply(reply_error("unknown bridge call \"" + kind_text + "\""));
}

}  // namespace quillmere::shell
