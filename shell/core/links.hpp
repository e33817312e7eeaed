// Which addresses leave the window for the user's own applications, and when.
// The web view shows only the shell's pages and the feedback server's; web links
// a person follows into a new window go to their browser, mail and phone links to
// their mail or phone application, and nothing else is handed to the system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::shell {

// The scheme in lower case when it is one that may open outside (http, https,
// mailto, tel); an error naming the address otherwise.
Result<std::string> check_external_link(std::string_view url);

// mailto: and tel: addresses: the web view cannot show them, so even a plain
// link to one (no new window asked for) goes to the user's application.
bool is_mail_or_phone(std::string_view url);

// What the window does when its own page navigates to an address.
enum class Navigation {
  show,          // load it in the window
  open_outside,  // mail and phone links: hand them to the user's application
  refuse,        // stay on the page: a local file (a stray drop) would replace the
                 // feedback page, and the reply being written, with no way back
};
Navigation decide_navigation(std::string_view url);

// A page asking for a new window gets one in the user's browser only when a person
// caused it: a clicked link (target "_blank") or window.open() from a user gesture.
// Pop-ups a script opens on its own are dropped.
inline bool may_open_outside(bool link_clicked, bool user_gesture) {
  return link_clicked || user_gesture;
}

// The platform's way to hand an address to the user's default application.
using Launcher = std::function<Result<bool>(const std::string& url)>;

// Checks `url` against the allow-list and hands it to `launch`; every refusal and
// failure is logged and comes back as an error a page can show.
Result<bool> open_external(const std::string& url, const Launcher& launch);

}  // namespace quillmere::shell
