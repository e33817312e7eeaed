// Sends the page's Web Notifications to the desktop's notification service
// (org.freedesktop.Notifications on the session bus) and brings the desktop's
// clicks and closes back to the page.
//
// WebKitGTK's own handler gives up on notifications for the life of the process
// when the service does not answer its first capability query within 20 ms,
// which a busy desktop, or a service the bus must first start, easily misses.
// This sender waits for the service as long as D-Bus does.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "notification_book.hpp"

namespace quillmere::shell {

class DesktopNotifications {
 public:
  // app_name: shown beside each notification; icon_png: the image sent with each
  // (empty: none); raise_window: brings the window up when the user clicks a notification.
  DesktopNotifications(std::string app_name, const std::string& icon_png, std::function<void()> raise_window);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Hands the page's notification to the desktop; always takes it over from WebKit.
  void show(WebKitNotification* notification);

 private:
  static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data);
  static void on_service_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer self);
  static void on_page_closed(WebKitNotification* notification, gpointer self);

  GDBusProxy* service();
  void close_at_service(std::uint32_t service_id);
  void release(std::uint64_t page_id);

  std::string app_name_;
  GVariant* icon_ = nullptr;  // the "image-data" hint, or null
  std::function<void()> raise_window_;
  GDBusProxy* proxy_ = nullptr;
  NotificationBook book_;
  std::map<std::uint64_t, WebKitNotification*> pages_;  // one reference each, while tracked
};

}  // namespace quillmere::shell
