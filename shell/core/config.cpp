/*
 * Holds the configuration as compile-time constants and computes the window icon on first use. The
 * configuration is made of views and spans over constants that last as long as the program, so
 * what app_config() returns can be kept.
 */
#include "config.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::shell {
namespace {

constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// Fields not named here take the defaults in WindowConfig.
constexpr WindowConfig kWindows[] = {{
    .label = "main",
    .title = "Tarnwick",
    .initial_asset = "/index.html",
    .inner_size = {1200, 800},
    .min_inner_size = {800, 600},
    .max_size = std::nullopt,
}};

constexpr AppConfig kConfig{
    .identity =
        {
            .product_name = "Tarnwick",
            .version = "2.4.3",
            .bundle_identifier = "org.quillmere.tarnwick",
            .package_name = "tarnwick-desktop",
            .package_description = "Tarnwick: the Quillmere desktop window for answering an AI assistant",
            .bundle_icons = kBundleIcons,
        },
    .windows = kWindows,
    .global_bridge = true,
    .allow_open_links = true,
    .dev_page_url = "http://127.0.0.1:8765/",
};

}  // namespace

const AppConfig& app_config() {
  return kConfig;
}

// The pointer leads into the array behind config.windows, with no copy made; the first exact match
// wins.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const auto& window : config.windows)
    if (window.label == label) return &window;
  return nullptr;
}

// A disc in the launch page's two colours (a diagonal blend from #667eea to
// #764ba2) with a soft edge; drawn once, the first time the window asks.
const std::array<std::uint8_t, kIconBytes>& window_icon_rgba() {
  static const auto pixels = [] {
    std::array<std::uint8_t, kIconBytes> p{};
    const double c = (kIconSide - 1) / 2.0;
    for (int y = 0; y < kIconSide; ++y)
      for (int x = 0; x < kIconSide; ++x) {
        // Runs from 0 at the top left to 1 at the bottom right, (31 + 31) / 62.
        const double t = (x + y) / (2.0 * (kIconSide - 1));
        const double d = std::hypot(x - c, y - c);
        // The centre is 15.5, so this is 16 - d: opaque up to distance 15, clear from 16. Pixel
        // (31, 15) lies at about 15.51 and gets alpha 125.
        const double alpha = std::clamp(c + 0.5 - d, 0.0, 1.0);
        auto* px = &p[static_cast<std::size_t>(y * kIconSide + x) * 4];
        px[0] = static_cast<std::uint8_t>(0x66 + t * (0x76 - 0x66));
        // The difference is negative, so green falls along the diagonal; halfway it is 126 - 25.5,
        // cut to 100.
        px[1] = static_cast<std::uint8_t>(0x7e + t * (0x4b - 0x7e));
        px[2] = static_cast<std::uint8_t>(0xea + t * (0xa2 - 0xea));
        px[3] = static_cast<std::uint8_t>(alpha * 255);
      }
    return p;
  }();
  return pixels;
}

}  // namespace quillmere::shell
