/*
 * Reads the clipboard's image through a chain of GTK callbacks and records drops on the web view
 * for later pickup. A clipboard read starts with the list of offered targets, on_targets picks
 * one, and on_png or on_image turns the data into an attachment entry. One heap-allocated request
 * travels through that chain as a raw pointer and is freed by the callback that answers. Drops
 * take another path: two signal handlers fill the watcher's record, and take_dropped_files empties
 * it when asked.
 */
#include "native_attachments.hpp"

#include <spdlog/spdlog.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "trace.hpp"

namespace quillmere::shell {
namespace json = boost::json;
namespace {

using Done = std::function<void(Result<json::value>)>;

struct ClipboardRequest {
  Done done;
};

// Takes ownership back from GTK's untyped pointer. A path must claim exactly once: a second claim
// would free the request twice, and none would leak it and leave the caller without an answer.
std::unique_ptr<ClipboardRequest> claim(gpointer data) {
  return std::unique_ptr<ClipboardRequest>(static_cast<ClipboardRequest*>(data));
}

// A non-null value must be an object with a numeric "size", which the trace line reads. Errors
// pass through untraced.
void answer(ClipboardRequest& request, Result<json::value> result) {
  if (result && result.value().is_null())
    trace::line("clipboard", "no image");
  else if (result)
    trace::line("clipboard", "image " + std::to_string(result.value().at("size").to_number<std::size_t>()) + " bytes");
  request.done(std::move(result));
}

void on_png(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  auto request = claim(data);
  // GTK reports a failed transfer as length -1, so a missing selection is folded into the same
  // case.
  int length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length <= 0) {  // the owner went away or sent nothing
    answer(*request, json::value(nullptr));
    return;
  }
  std::string_view bytes(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                         static_cast<std::size_t>(length));
  answer(*request, attachments::image_entry(attachments::kPastedImageName, attachments::kPng, bytes));
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  auto request = claim(data);
  if (!pixbuf) {
    answer(*request, json::value(nullptr));
    return;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    spdlog::warn("clipboard: the image could not be converted to PNG: {}", why);
    answer(*request, err("the clipboard's image could not be converted to PNG: " + why));
    return;
  }
  std::string_view bytes(buffer, size);
  answer(*request, attachments::image_entry(attachments::kPastedImageName, attachments::kPng, bytes));
  // The view in bytes borrows this buffer, so it is freed only after image_entry has read it.
  g_free(buffer);
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::vector<std::string> offered;
  // When the clipboard gives no target list, atoms is null and the choice is made from an empty
  // list.
  for (gint i = 0; atoms && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    offered.emplace_back(name);
    g_free(name);
  }
  auto choice = attachments::choose_clipboard_target(offered);
  if (!choice) {
    answer(*claim(data), json::value(nullptr));
    return;
  }
  spdlog::debug("clipboard: reading {}{}", choice->target, choice->convert_to_png ? " as PNG" : "");
  // The request is still unclaimed here: ownership moves on with data, and the next callback
  // claims it.
  if (choice->convert_to_png)
    gtk_clipboard_request_image(clipboard, on_image, data);
  else
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(choice->target.c_str(), FALSE), on_png, data);
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
  if (!uris) return;  // another of the drag's types; the URI list comes on its own
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
  g_strfreev(uris);
  static_cast<attachments::DropRecord*>(data)->offered(std::move(list));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  // GLib's clock counts microseconds, the record milliseconds: 5250900 becomes 5250.
  // take_dropped_files must use the same clock and unit.
  static_cast<attachments::DropRecord*>(data)->dropped(g_get_monotonic_time() / 1000);
  return FALSE;  // the web view handles the drop itself and tells the page
}

}  // namespace

void read_clipboard_image(GtkWidget* widget, Done done) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, on_targets, new ClipboardRequest{std::move(done)});
}

// The handlers keep the address of record_, so the watcher must neither move nor die while the
// view can still emit these signals.
void DropWatcher::attach(WebKitWebView* view) {
  // Connected before the web view's own handlers, which run last.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &record_);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &record_);
}

json::array DropWatcher::take_dropped_files() {
  auto paths = attachments::local_paths(record_.take(g_get_monotonic_time() / 1000));
  json::array entries = attachments::read_dropped_files(paths);
  // Three local paths that yield two entries are traced as "2 of 3".
  trace::line("dropped-files", std::to_string(entries.size()) + " of " + std::to_string(paths.size()));
  return entries;
}

}  // namespace quillmere::shell
