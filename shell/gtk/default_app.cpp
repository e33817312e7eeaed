/*
 * Launches an address through GIO without checking its scheme, and returns GIO's own message as
 * the error on failure.
 */
#include "default_app.hpp"

#include <gio/gio.h>

namespace quillmere::shell {

Result<bool> launch_default_app(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return err(why);
  }
  return true;
}

}  // namespace quillmere::shell
