// The WebKitGTK backend of the window shell (the contract is in core/window_shell.hpp):
// GTK windows with one WebKit web view each, wired to the core's decisions.
#include "window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge.hpp"
#include "default_app.hpp"
#include "desktop_notifications.hpp"
#include "links.hpp"
#include "native_attachments.hpp"
#include "server_line.hpp"
#include "trace.hpp"
#include "webkit_bridge.hpp"
#include "webkit_scheme.hpp"
#include "window_life.hpp"

namespace quillmere::shell {
namespace {

class GtkWindowHandle final : public WindowHandle {
 public:
  GtkWindowHandle(std::string_view label, WebKitWebView* view) : label_(label), view_(view) {}
  void navigate(const std::string& url) override {
    spdlog::info("window \"{}\": opening {}", label_, url);
    webkit_web_view_load_uri(view_, url.c_str());
  }

 private:
  std::string label_;
  WebKitWebView* view_;
};

// Brings the window back for a new question: out of the minimised state, raised
// and focused where the window manager allows it, else marked as demanding
// attention until the person looks at it.
void present(GtkWindow* window) {
  bool was_active = gtk_window_is_active(window);
  gtk_window_deiconify(window);
  guint32 stamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A real time stamp: window managers refuse focus to requests without one.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) stamp = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, stamp);
  if (!was_active) gtk_window_set_urgency_hint(window, TRUE);
  trace::line("present", was_active ? "already active" : "raised");
}

// Runs `step` on the window at the main loop's next idle turn: the bridge's hooks
// are called inside WebKit's message handler, where closing the view would pull
// it from under the web engine.
void on_next_idle(GtkWidget* window, GSourceFunc step) {
  g_idle_add_full(G_PRIORITY_DEFAULT, step, g_object_ref(window), g_object_unref);
}

struct Window;
struct Shell;
void carry_out(Shell& shell, LifeStep step, std::string_view why);
void window_asked_to_show(Window& window);

// The bridge's hooks for one window.
class GtkBridgeHost final : public BridgeHost {
 public:
  explicit GtkBridgeHost(Window& window) : window_(window) {}
  void close_window() override;
  void present_window() override;
  Result<bool> launch(const std::string& url) override { return launch_default_app(url); }
  void read_clipboard_image(ClipboardAnswer done) override;
  boost::json::array take_dropped_files() override;

 private:
  Window& window_;
};

struct Window {
  Shell* shell = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  GtkBridgeHost host{*this};
  std::optional<Bridge> bridge;
  DropWatcher drops;
  std::unique_ptr<GtkWindowHandle> handle;
  std::unique_ptr<DesktopNotifications> notifications;
};

void GtkBridgeHost::close_window() {
  on_next_idle(window_.widget, [](gpointer w) -> gboolean {
    gtk_window_close(GTK_WINDOW(w));
    return G_SOURCE_REMOVE;
  });
}

void GtkBridgeHost::present_window() {
  // The Window outlives every turn of the main loop: it is freed after the loop has ended.
  g_idle_add(
      [](gpointer w) -> gboolean {
        auto* window = static_cast<Window*>(w);
        window_asked_to_show(*window);
        return G_SOURCE_REMOVE;
      },
      &window_);
}

void GtkBridgeHost::read_clipboard_image(ClipboardAnswer done) {
  // The clipboard of the web view's display.
  shell::read_clipboard_image(GTK_WIDGET(window_.view), std::move(done));
}

boost::json::array GtkBridgeHost::take_dropped_files() {
  return window_.drops.take_dropped_files();
}

struct Shell {
  explicit Shell(LifeOptions options) : life(options) {}
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  int open_windows = 0;
  WindowLife life;
  ServerLineReader server_line;
  guint idle_source = 0;  // the idle clock while it runs
  guint line_source = 0;  // the server's line while it is open
  bool ending = false;
};

gboolean on_idle_clock(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.idle_source = 0;
  carry_out(shell, shell.life.idle_elapsed(), "hidden with no question for QUILLMERE_WINDOW_IDLE");
  return G_SOURCE_REMOVE;
}

// Starts the idle clock when the window's life says it runs, stops it otherwise.
void set_idle_clock(Shell& shell) {
  if (shell.idle_source) g_source_remove(shell.idle_source);
  shell.idle_source = 0;
  auto clock = shell.life.idle_clock();
  if (clock && !shell.ending)
    shell.idle_source = g_timeout_add(static_cast<guint>(clock->count()), on_idle_clock, &shell);
}

void carry_out(Shell& shell, LifeStep step, std::string_view why) {
  if (shell.ending) return;
  switch (step) {
    case LifeStep::stay:
      return;
    case LifeStep::show:
      for (auto& [label, window] : shell.windows) present(GTK_WINDOW(window->widget));
      break;
    case LifeStep::hide:
      for (auto& [label, window] : shell.windows) gtk_widget_hide(window->widget);
      spdlog::info("window hidden ({}); the next question shows it again", why);
      trace::line("hidden", why);
      break;
    case LifeStep::quit:
      spdlog::info("ending: {}", why);
      trace::line("ending", why);
      shell.ending = true;
      for (auto& [label, window] : shell.windows) gtk_widget_destroy(window->widget);
      break;
  }
  set_idle_clock(shell);
}

void window_asked_to_show(Window& window) {
  carry_out(*window.shell, window.shell->life.show_requested(), "a question");
}

// The person (or the page, with window.close()) closed the window: a kept window
// hides instead, and stays loaded and connected for the next question.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  LifeStep step = shell.life.close_requested();
  if (step == LifeStep::quit) return FALSE;  // closes; the last window closing ends the shell
  carry_out(shell, step, "closed");
  return TRUE;
}

// The feedback server's line on standard input (server_line.hpp).
gboolean on_server_line(gint fd, GIOCondition, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    shell.line_source = 0;
    std::string why = n == 0 ? std::string("the feedback server has ended")
                             : std::string("reading the feedback server's line failed: ") + std::strerror(errno);
    carry_out(shell, shell.life.server_gone(), why);
    return G_SOURCE_REMOVE;
  }
  auto read = shell.server_line.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  for (const auto& refused : read.refused) spdlog::warn("{}; ignored", refused);
  for (ServerWord word : read.words) {
    if (word != ServerWord::show) continue;
    trace::line("server-line", "show");
    carry_out(shell, shell.life.show_requested(), "a question");
  }
  return G_SOURCE_CONTINUE;
}

// A hidden page whose web process is gone would come back empty: the shell ends
// instead, and the server starts a fresh window for the next question.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  std::string_view what = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                               : "was ended";
  spdlog::warn("window \"{}\": the web process of {} {}", window.config->label, window.bridge->page(), what);
  trace::line("web-process-gone", what);
  carry_out(*window.shell, window.shell->life.web_process_gone(), "the hidden page's web process " + std::string(what));
}

void open_request_outside(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return;
  bool link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!may_open_outside(link_clicked, webkit_navigation_action_is_user_gesture(action))) {
    spdlog::info("a page tried to open {} in a new window without a user action; ignored", uri);
    return;
  }
  (void)open_external(uri, launch_default_app);  // logs its own failure
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    switch (decide_navigation(uri ? uri : "")) {
      case Navigation::show:
        return FALSE;
      case Navigation::refuse:
        spdlog::info("the window stays on its page instead of showing {}", uri);
        trace::line("refused-navigation", uri);
        break;
      case Navigation::open_outside:
        open_request_outside(action);
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  // The window shell has one window: a page that wants a new one (target "_blank")
  // gets the user's browser instead.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  open_request_outside(webkit_navigation_policy_decision_get_navigation_action(navigation));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_request_outside(action);
  return nullptr;  // no second web view
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->bridge->page_committed(uri ? uri : "");
    spdlog::debug("window \"{}\": showing {}", window->config->label, window->bridge->page());
    trace::line("commit", window->bridge->page());
  } else if (event == WEBKIT_LOAD_FINISHED) {
    trace::line("loaded", uri ? uri : "");
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  spdlog::warn("loading {} failed: {}", uri ? uri : "", error ? error->message : "unknown error");
  trace::line("load-failed", std::string(uri ? uri : "") + " " + (error ? error->message : ""));
  return FALSE;  // let the web view show its own error page
}

// The window carries the page's title (it names the project), so two windows
// for two assistants can be told apart; the configured title until a page has one.
void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* title = webkit_web_view_get_title(view);
  bool has_title = title && *title;
  gtk_window_set_title(GTK_WINDOW(window->widget), has_title ? title : std::string(window->config->title).c_str());
  trace::line("title", title ? title : "");
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (--shell->open_windows == 0) gtk_main_quit();
}

void on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!trace::enabled()) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  trace::line("window", "title=" + std::string(gtk_window_get_title(GTK_WINDOW(widget))) +
                            " size=" + std::to_string(w) + "x" + std::to_string(h) + " position=" + std::to_string(x) +
                            "," + std::to_string(y));
}

// Exported files (the page's history export) are saved by WebKit into the
// user's download folder; the log says where each one went.
void on_download_finished(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  std::string where = path ? path : (destination ? destination : "(unknown)");
  g_free(path);
  spdlog::info("download saved to {}", where);
  trace::line("download", where);
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  spdlog::warn("download of {} failed: {}", request ? webkit_uri_request_get_uri(request) : "",
               error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// The feedback page raises system notifications for new sessions: its origins
// start out with the permission granted, as an installed app's pages would.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  const auto& trusted = *static_cast<const TrustedOrigins*>(data);
  GList* allowed = nullptr;
  for (const auto& origin : trusted.origins())
    if (origin.starts_with("http"))
      allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && window->bridge->page_trusted()) {
    webkit_permission_request_allow(request);
  } else {
    spdlog::info("permission request ({}) from {} denied", G_OBJECT_TYPE_NAME(request), window->bridge->page());
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The page's notifications go to the desktop's notification service through the
// window's own sender (desktop_notifications.hpp), not WebKitGTK's default handler.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const char* title = webkit_notification_get_title(notification);
  spdlog::debug("page notification \"{}\" goes to the desktop's notification service", title ? title : "");
  trace::line("notification", title ? title : "");
  static_cast<Window*>(data)->notifications->show(notification);
  return TRUE;
}

WebKitWebContext* make_context(ShellRun& run) {
  WebKitWebContext* context = webkit_web_context_new();
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                   &run.trusted);
  // The shell shows one local page at a time: no page or memory caches to fill.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, *run.assets);
  return context;
}

void apply_window_options(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_title(window, std::string(c.title).c_str());
  gtk_window_set_default_size(window, c.inner_size.width, c.inner_size.height);
  GdkGeometry hints{};
  int mask = GDK_HINT_MIN_SIZE;
  hints.min_width = c.min_inner_size.width;
  hints.min_height = c.min_inner_size.height;
  if (c.max_size) {
    hints.max_width = c.max_size->width;
    hints.max_height = c.max_size->height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (c.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorated);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_focus_on_map(window, c.focused);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
  const auto& icon = window_icon_rgba();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                                               kIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

std::unique_ptr<Window> make_window(const WindowConfig& config, WebKitWebContext* context, ShellRun& run,
                                    Shell& shell) {
  auto window = std::make_unique<Window>();
  window->shell = &shell;
  window->config = &config;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->bridge.emplace(*run.dispatcher, run.trusted, window->host);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, *window->bridge);
  if (trace::enabled()) install_trace_observer(content);

  WebKitSettings* settings = webkit_settings_new();
  // Nothing the pages use needs the GPU; software rendering skips probing GL at start.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Requests for a new window reach decide-policy/create, which send user-clicked
  // links outside and drop the rest; WebKit's own pop-up blocker would drop
  // target="_blank" links clicked through a script's click() before we see them.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QUILLMERE_DEVTOOLS") != nullptr);

  // The page plays a sound when a session arrives, without a click first.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);

  apply_window_options(GTK_WINDOW(window->widget), config);
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(window->view, "notify::title", G_CALLBACK(on_title), window.get());
  g_signal_connect(window->widget, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), window.get());
  g_signal_connect(window->view, "show-notification", G_CALLBACK(on_show_notification), window.get());
  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_window_destroy), &shell);
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window.get());
  g_signal_connect(window->widget, "map-event", G_CALLBACK(on_mapped), nullptr);
  // window.close() from a page closes as the person would: a kept window hides (the
  // bridge's closeWindow() and presentWindow() go through GtkBridgeHost).
  g_signal_connect_swapped(window->view, "close", G_CALLBACK(gtk_window_close), window->widget);
  window->drops.attach(window->view);
  window->handle = std::make_unique<GtkWindowHandle>(config.label, window->view);
  // The same icon the feedback page names for its notifications, from the shell's own copy.
  window->notifications = std::make_unique<DesktopNotifications>(std::string(run.config->identity.product_name),
                                                                 run.assets->read("/icon-192.png").value_or(""),
                                                                 [w = window.get()] { window_asked_to_show(*w); });
  ++shell.open_windows;
  return window;
}

}  // namespace

Result<int> run_window_shell(ShellRun& run) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
      return err("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return err(std::string("cannot open the display ") + (display && *display ? display : wayland) +
               " (is the X or Wayland server running, and may this user connect to it?)");
  }
  spdlog::debug("display opened");
  // The name the desktop shows beside the page's notifications (WebKit sends it as the app name).
  g_set_application_name(std::string(run.config->identity.product_name).c_str());
  Shell shell(run.life);
  WebKitWebContext* context = make_context(run);
  for (const auto& config : run.config->windows) {
    auto window = make_window(config, context, run, shell);
    spdlog::debug("window \"{}\" created", config.label);
    std::string initial = page_url(config.initial_asset);
    webkit_web_view_load_uri(window->view, initial.c_str());
    if (config.visible && shell.life.shown()) {
      gtk_widget_show_all(window->widget);
    } else if (config.visible) {
      // The page loads and runs; the window waits for a question, its X or Wayland
      // surface made already so the first showing only maps it.
      gtk_widget_show_all(GTK_WIDGET(window->view));
      gtk_widget_realize(window->widget);
    }
    shell.windows.emplace(std::string(config.label), std::move(window));
  }
  if (shell.windows.empty()) return err("the configuration lists no window");
  if (!shell.life.shown()) {
    spdlog::info("started hidden; the first question shows the window");
    trace::line("hidden", "started hidden");
  }
  set_idle_clock(shell);
  if (run.life.served)
    shell.line_source =
        g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_server_line, &shell);

  if (run.setup) {
    WindowLookup lookup = [&shell](std::string_view label) -> WindowHandle* {
      auto it = shell.windows.find(label);
      return it == shell.windows.end() ? nullptr : it->second->handle.get();
    };
    run.setup(lookup);
  }
  gtk_main();
  if (shell.idle_source) g_source_remove(shell.idle_source);
  if (shell.line_source) g_source_remove(shell.line_source);
  g_object_unref(context);
  return 0;
}

}  // namespace quillmere::shell
