/*
 * Sorts addresses by scheme into those the window shows, those handed to the user's applications
 * and those refused. decide_navigation only classifies; open_external does the handing over and
 * runs check_external_link itself, so its callers need not check first.
 */
#include "links.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include "trace.hpp"

namespace quillmere::shell {

Result<std::string> check_external_link(std::string_view url) {
  std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  // An address without a scheme gives null, which becomes an empty string and fails the list
  // below.
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (auto& c : s) c = g_ascii_tolower(c);
  if (s != "http" && s != "https" && s != "mailto" && s != "tel")
    return err("openExternal: only http, https, mailto and tel addresses open outside, not \"" + text + "\"");
  return s;
}

bool is_mail_or_phone(std::string_view url) {
  auto starts = [url](std::string_view prefix) {
    return url.size() >= prefix.size() &&
           g_ascii_strncasecmp(url.data(), prefix.data(), static_cast<gsize>(prefix.size())) == 0;
  };
  return starts("mailto:") || starts("tel:");
}

Navigation decide_navigation(std::string_view url) {
  if (url.size() >= 5 && g_ascii_strncasecmp(url.data(), "file:", 5) == 0) return Navigation::refuse;
  if (is_mail_or_phone(url)) return Navigation::open_outside;
  return Navigation::show;
}

Result<bool> open_external(const std::string& url, const Launcher& launch) {
  auto allowed = check_external_link(url);
  if (!allowed) {
    spdlog::warn("open external: {} refused (only http, https, mailto and tel open outside)", url);
    return allowed.error();
  }
  trace::line("open-external", url);
  auto launched = launch(url);
  if (!launched) {
    spdlog::warn("open external: {} could not be opened: {}", url, launched.error().message);
    return err("openExternal: " + url + " could not be opened: " + launched.error().message);
  }
  spdlog::info("opened {} outside the window", url);
  return true;
}

}  // namespace quillmere::shell
