/*
 * Passes page notifications to the desktop's notification service over the session bus and brings
 * clicks and closes back to the page. show sends Notify without waiting; on_notify_answer then
 * ties the service's number to the page's in book_, and later signals are looked up there. pages_
 * holds a reference to each notification until release. Each handler that ends one removes its
 * book_ entry before release drops the reference, so a page number found in book_ can be looked up
 * in pages_.
 */
#include "desktop_notifications.hpp"

#include <spdlog/spdlog.h>

#include <memory>

namespace quillmere::shell {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";  // the action a click on the notification invokes

// The icon as the desktop notification protocol's "image-data" hint: (iiibiiay).
GVariant* image_data_hint(const std::string& png) {
  if (png.empty()) return nullptr;
  // The stream borrows png's bytes without copying them; decoding is finished before this function
  // returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (!pixbuf) {
    spdlog::warn("notification icon unreadable: {}", error->message);
    g_error_free(error);
    return nullptr;
  }
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf),
                                               gdk_pixbuf_get_byte_length(pixbuf), 1);
  // A 2 by 2 image with alpha gives width 2, height 2, row stride 8, true, 8 bits, 4 channels and
  // 16 bytes. The new variant is floating; sinking it gives an owned reference that serves many
  // notifications instead of being consumed by the first.
  GVariant* hint = g_variant_ref_sink(
      g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                    gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                    gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf), pixels));
  g_object_unref(pixbuf);
  return hint;
}

// Carries the page's number and not a pointer to the notification, which may be released before
// the answer comes.
struct NotifyCall {
  DesktopNotifications* self;
  std::uint64_t page_id;
};

}  // namespace

// raise_window is called without a check when a notification is clicked, so it must not be empty.
DesktopNotifications::DesktopNotifications(std::string app_name, const std::string& icon_png,
                                           std::function<void()> raise_window)
    : app_name_(std::move(app_name)), icon_(image_data_hint(icon_png)), raise_window_(std::move(raise_window)) {}

DesktopNotifications::~DesktopNotifications() {
  while (!pages_.empty()) release(pages_.begin()->first);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  if (icon_) g_variant_unref(icon_);
}

// Connects on first use and keeps the proxy. A failure is not remembered, so the next show tries
// again. The caller borrows the pointer.
GDBusProxy* DesktopNotifications::service() {
  if (proxy_) return proxy_;
  GError* error = nullptr;
  // Not started here: the first Notify call lets the bus start the service when it can.
  proxy_ =
      g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SESSION,
                                    static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                                 G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
                                    nullptr, kBusName, kObjectPath, kBusName, nullptr, &error);
  if (!proxy_) {
    spdlog::warn("no desktop notification service (session bus unreachable: {}); the notification is dropped",
                 error->message);
    g_error_free(error);
    return nullptr;
  }
  g_signal_connect(proxy_, "g-signal", G_CALLBACK(on_service_signal), this);
  return proxy_;
}

void DesktopNotifications::show(WebKitNotification* notification) {
  GDBusProxy* proxy = service();
  if (!proxy) return;
  const std::uint64_t page_id = webkit_notification_get_id(notification);
  const char* tag = webkit_notification_get_tag(notification);
  // Asked before add records this notification under the same tag. The service takes 0 as a
  // request for a new notification and another number as the one to replace.
  const std::uint32_t replaces = book_.replaces(tag ? tag : "");
  for (std::uint64_t dropped : book_.add(page_id, tag ? tag : "")) release(dropped);
  pages_[page_id] = WEBKIT_NOTIFICATION(g_object_ref(notification));
  g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), this);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", app_name_.c_str());  // the label, where a service shows one
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (icon_) g_variant_builder_add(&hints, "{sv}", "image-data", icon_);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The arguments take over both builders. The empty string is the icon name, the -1 after the
  // hints leaves the display time to the service, and the next -1 is the proxy's default call
  // timeout.
  g_dbus_proxy_call(proxy, "Notify",
                    g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, "", title ? title : "",
                                  body ? body : "", &actions, &hints, -1),
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_answer, new NotifyCall{this, page_id});
}

void DesktopNotifications::on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership first, so the call record is freed on the error path too.
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (!answer) {
    spdlog::warn("the desktop notification service refused a notification: {}", error->message);
    g_error_free(error);
    call->self->book_.remove_page(call->page_id);
    call->self->release(call->page_id);
    return;
  }
  std::uint32_t service_id = 0;
  g_variant_get(answer, "(u)", &service_id);
  g_variant_unref(answer);
  spdlog::debug("desktop notification {} shown", service_id);
  // Replaced or closed by the page while the call was under way: take it down again.
  if (!call->self->book_.assign(call->page_id, service_id)) call->self->close_at_service(service_id);
}

void DesktopNotifications::on_service_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  std::uint32_t service_id = 0;
  if (g_strcmp0(signal, "ActionInvoked") == 0) {
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &service_id, &action);
    // Numbers that book_ does not know, such as those of other applications, are ignored.
    auto page_id = self->book_.page_for(service_id);
    if (!page_id || g_strcmp0(action, kDefaultAction) != 0) return;
    spdlog::debug("desktop notification {} clicked", service_id);
    webkit_notification_clicked(self->pages_.at(*page_id));
    // window.focus() in the page does not raise a toplevel in WebKitGTK; do it here.
    self->raise_window_();
  } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
    std::uint32_t reason = 0;
    g_variant_get(params, "(uu)", &service_id, &reason);
    auto page_id = self->book_.page_for(service_id);
    if (!page_id) return;
    self->book_.remove_page(*page_id);  // first, so the page's close is not sent back
    // This can run on_page_closed before it returns; that finds no service number left, sends
    // nothing and releases the page. The release below then does nothing.
    webkit_notification_close(self->pages_.at(*page_id));
    self->release(*page_id);
  }
}

void DesktopNotifications::on_page_closed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::uint64_t page_id = webkit_notification_get_id(notification);
  // Read before remove_page forgets it. While Notify is still unanswered there is no number yet,
  // and on_notify_answer does the closing.
  auto service_id = self->book_.service_for(page_id);
  self->book_.remove_page(page_id);
  if (service_id) self->close_at_service(*service_id);
  self->release(page_id);
}

void DesktopNotifications::close_at_service(std::uint32_t service_id) {
  if (!proxy_) return;
  g_dbus_proxy_call(proxy_, "CloseNotification", g_variant_new("(u)", service_id), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                    nullptr, nullptr);
}

// Does nothing for an unknown number, so several paths may call it for one page. Handlers are
// disconnected before the unref, which may free the object.
void DesktopNotifications::release(std::uint64_t page_id) {
  auto it = pages_.find(page_id);
  if (it == pages_.end()) return;
  g_signal_handlers_disconnect_by_data(it->second, this);
  g_object_unref(it->second);
  pages_.erase(it);
}

}  // namespace quillmere::shell
