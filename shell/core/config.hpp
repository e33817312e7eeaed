// The shell's built-in configuration: identity, the one window, the link-opening
// setting. Compiled in; nothing is read from disk at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillmere::shell {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view bundle_identifier;
  std::string_view package_name;
  std::string_view package_description;
  std::span<const std::string_view> bundle_icons;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view initial_asset;  // key in the asset table
  Size inner_size;
  Size min_inner_size;
  std::optional<Size> max_size;  // none: no upper bound
  bool centered = true;          // no position given: centred when it opens
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool shadow = true;
  bool file_drop_enabled = true;  // drops reach the page inside the web view
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = false;  // private browsing
};

struct AppConfig {
  Identity identity;
  std::span<const WindowConfig> windows;
  bool global_bridge = true;      // the page's global bridge object is on
  bool allow_open_links = true;   // pages may ask to open web links outside
  std::string_view dev_page_url;  // used instead of the asset table only in development builds
};

// The one configuration the program is built with.
const AppConfig& app_config();

// The window with this label, or nullptr.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

// The built-in 32 x 32 window icon, RGBA, row by row.
inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = std::size_t{kIconSide} * kIconSide * 4;
const std::array<std::uint8_t, kIconBytes>& window_icon_rgba();

// The custom scheme the shell serves its asset table under, and the page URL of
// an asset key ("/index.html" -> "quillmere://app/index.html").
inline constexpr std::string_view kScheme = "quillmere";
inline constexpr std::string_view kSchemeOrigin = "quillmere://app";

}  // namespace quillmere::shell
