// The native half of attaching images in the window: the clipboard's image,
// read when the page handles a paste, and the files a file manager drops on
// the web view (WebKitGTK shows the page neither).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <functional>

#include "attachments.hpp"
#include "common/result.hpp"

namespace quillmere::shell {

// Reads an image from the system clipboard and answers with its entry, or null
// when the clipboard holds none. `done` runs later, on the main loop.
void read_clipboard_image(GtkWidget* widget, std::function<void(Result<boost::json::value>)> done);

// Watches drops on `view` and hands out the files of the latest one, once.
class DropWatcher {
 public:
  void attach(WebKitWebView* view);
  boost::json::array take_dropped_files();

 private:
  attachments::DropRecord record_;
};

}  // namespace quillmere::shell
