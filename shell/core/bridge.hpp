// The bridge's message rules, the same for every backend. The backend injects
// bridge_script(token()) into each top-level page, tells the bridge which page a
// window shows (page_committed) and hands it every message the page posts; the
// bridge decides and answers with JSON text:
//   {"ok": true, "value": ...} or {"ok": false, "error": "..."}
//
// In order, a message is refused when it does not carry the token (it was not
// sent through window.__QUILLMERE__), when the page showing is not trusted (the
// shell's own scheme, the feedback server's origin), or when its arguments do not
// decode; only then is it routed: "invoke" to the command dispatcher, the others
// ("close", "present", "open", "clipboard-image", "dropped-files") to the backend's hooks.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "common/result.hpp"
#include "web_url.hpp"

namespace quillmere::shell {

// What a backend does for the bridge: the few calls that need the toolkit.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Closes the page's window, after the current message has been answered:
  // tearing the view down inside its own message handler would pull it from
  // under the web engine.
  virtual void close_window() = 0;
  // Brings the page's window to the front for a new question (after the answer, too).
  virtual void present_window() = 0;
  // Hands an address that passed the link allow-list to the user's default application.
  virtual Result<bool> launch(const std::string& url) = 0;

  // The clipboard's image as an attachments.hpp entry, or null when it holds none;
  // `done` may run later, from the event loop.
  using ClipboardAnswer = std::function<void(Result<boost::json::value>)>;
  virtual void read_clipboard_image(ClipboardAnswer done) = 0;
  // The entries of the files the latest drop on the window brought, once.
  virtual boost::json::array take_dropped_files() = 0;
};

class Bridge {
 public:
  // Called once with the answer's JSON text, now or (for the clipboard) later.
  using Reply = std::function<void(const std::string& answer)>;

  // `token` defaults to a fresh random nonce; tests pass a known one.
  Bridge(const CommandDispatcher& dispatcher, TrustedOrigins trusted, BridgeHost& host, std::string token = {});

  const std::string& token() const { return token_; }
  // The script to inject at document start, carrying this bridge's token.
  std::string script() const;

  // The window now shows `uri` (its load has committed).
  void page_committed(std::string uri) { page_ = std::move(uri); }
  const std::string& page() const { return page_; }
  // Whether the page showing may use the bridge (and, say, show notifications).
  bool page_trusted() const { return trusted_.trusts(page_); }
  const TrustedOrigins& trusted() const { return trusted_; }

  // Answers one text message from the page.
  void receive(std::string_view message, const Reply& reply);
  // Answers a message that was not text at all: it cannot have come from the bridge script.
  void refuse_unreadable(const Reply& reply) const;

 private:
  const CommandDispatcher& dispatcher_;
  TrustedOrigins trusted_;
  BridgeHost& host_;
  std::string token_;
  std::string page_;
};

}  // namespace quillmere::shell
