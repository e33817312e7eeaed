/*
 * Pins the values of the built-in configuration: its single window, the window's sizes and
 * options, and the program's identity. A deliberate change to one of these settings has to be made
 * here as well.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include "shell_assets.hpp"

using namespace quillmere::shell;

TEST(BuiltInConfig, TheOneWindowIsMainOnTheLaunchPage) {
  const auto& config = app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = find_window(config, "main");
  // Asserted rather than expected, because the pointer is dereferenced all through the rest of the
  // test. Labels match exactly, so "Main" finds nothing.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(find_window(config, "Main"), nullptr);
  EXPECT_EQ(main->title, "Tarnwick");
  EXPECT_EQ(main->title, config.identity.product_name);
  EXPECT_EQ(main->inner_size, (Size{1200, 800}));
  EXPECT_EQ(main->min_inner_size, (Size{800, 600}));
  EXPECT_FALSE(main->max_size.has_value());
  // The launch page's fallback relies on the initial address containing "index.html".
  EXPECT_EQ(main->initial_asset, "/index.html");
  // The address must also be a key of the asset table, leading slash included, or the window would
  // open on a missing page.
  EXPECT_NE(quillmere::assets::shell_assets().find(main->initial_asset), nullptr);

  // Pairs the actual value with the expected one under a readable name, so that a failure in the
  // loop tells which option differs.
  struct Option {
    const char* name;
    bool value, expected;
  } options[] = {
      {"centered", main->centered, true},
      {"resizable", main->resizable, true},
      {"maximizable", main->maximizable, true},
      {"minimizable", main->minimizable, true},
      {"closable", main->closable, true},
      {"decorated", main->decorated, true},
      {"visible", main->visible, true},
      {"focused", main->focused, true},
      {"shadow", main->shadow, true},
      {"file drops", main->file_drop_enabled, true},
      {"fullscreen", main->fullscreen, false},
      {"maximized", main->maximized, false},
      {"transparent", main->transparent, false},
      {"always on top", main->always_on_top, false},
      {"always on bottom", main->always_on_bottom, false},
      {"all workspaces", main->visible_on_all_workspaces, false},
      {"content protected", main->content_protected, false},
      {"skip taskbar", main->skip_taskbar, false},
      {"private browsing", main->incognito, false},
  };
  for (const auto& o : options) EXPECT_EQ(o.value, o.expected) << o.name;
}

TEST(BuiltInConfig, Identity) {
  // Binding by reference relies on app_config returning something that outlives this statement.
  const auto& id = app_config().identity;
  EXPECT_EQ(id.product_name, "Tarnwick");
  EXPECT_EQ(id.version, "2.4.3");
  EXPECT_EQ(id.package_name, "tarnwick-desktop");
  EXPECT_TRUE(app_config().global_bridge);
  EXPECT_TRUE(app_config().allow_open_links);
}
