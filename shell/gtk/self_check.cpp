/*
 * Tries out the display and the web engine by loading a tiny built-in page in an offscreen window.
 * The signal handlers and a timer write to or leave alone one shared outcome, and end a nested
 * main loop that the check blocks in. What the outcome holds after the loop decides between the
 * display's name and an error.
 */
#include "self_check.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace quillmere::shell {
namespace {

struct Outcome {
  bool loaded = false;
  std::string error;
};

// Needs a successful gtk_init_check first, since it asks the default display for its type. A
// display that is neither Wayland nor X11 is named by its GDK type.
std::string display_kind() {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return "Wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return "X11";
#endif
  return G_OBJECT_TYPE_NAME(display);
}

}  // namespace

Result<std::string> check_display_and_web_view(int timeout_seconds) {
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display (DISPLAY / WAYLAND_DISPLAY)");
  std::string kind = display_kind();
  // The handlers hold this local's address; the view is destroyed before the function returns, so
  // none can write to it afterwards.
  Outcome outcome;
  GtkWidget* offscreen = gtk_offscreen_window_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(offscreen), view);
  gtk_widget_show_all(offscreen);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     static_cast<Outcome*>(data)->loaded = true;
                     gtk_main_quit();
                   }),
                   &outcome);
  // Does not end the loop: WebKit follows a failed load with WEBKIT_LOAD_FINISHED, and the handler
  // above quits then.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                     static_cast<Outcome*>(data)->error = error ? error->message : "unknown error";
                     return FALSE;
                   }),
                   &outcome);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<Outcome*>(data)->error = "the web content process ended";
                     gtk_main_quit();
                   }),
                   &outcome);
  // Leaves the outcome untouched, so a timeout is recognised below by having neither a load nor an
  // error.
  g_timeout_add_seconds(
      static_cast<guint>(timeout_seconds),
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>check</title><p>ok</p>", nullptr);
  gtk_main();
  gtk_widget_destroy(offscreen);
  // A failed load also sets loaded, so success needs an empty error as well.
  if (outcome.loaded && outcome.error.empty()) return kind;
  if (!outcome.error.empty()) return err("the web view failed on " + kind + ": " + outcome.error);
  return err("the web view did not load a page within " + std::to_string(timeout_seconds) + " s on " + kind);
}

}  // namespace quillmere::shell
