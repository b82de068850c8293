/*
 * Holds the shell's configuration to exact values: identity, main window, granted operations,
 * asset lookup and the context record that gathers them. The tests share no state and call the
 * accessors directly. The context test compares addresses, so the identity and window accessors
 * have to hand out the same object on each call. The permission counts are written out here, so a
 * changed grant needs a change in this test too.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <set>

#include "shell/app_config.h"

namespace spindrel {
namespace {

TEST(AppConfig, IdentityAndMainWindow) {
  const AppIdentity& id = app_identity();
  EXPECT_EQ(id.product_name, "Spindrel Player Alpha");
  EXPECT_EQ(id.version, "0.10.3");
  EXPECT_EQ(id.identifier, "dir.azavovizizavav.adi");
  EXPECT_EQ(id.description, "Spindrel Player \xE2\x80\x94 a handmade cassette-deck music player");
  EXPECT_EQ(id.package_name, "spindrel-player");

  const WindowConfig& w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Spindrel Player Alpha");
  EXPECT_EQ(w.width, 500);
  EXPECT_EQ(w.height, 660);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_TRUE(w.resizable && w.visible && w.focus && w.drag_drop);
}

TEST(AppConfig, PermissionSetHoldsTheGrantedOperationsOnly) {
  std::map<std::string, int> per_area;
  std::set<std::string_view> unique;
  for (std::string_view op : granted_shell_operations()) {
    EXPECT_TRUE(unique.insert(op).second) << op;
    // The area is the text before the colon, "window" for "window:set_size". An operation without
    // a colon would count under its whole name, since substr up to npos takes everything, and the
    // map comparison would fail.
    per_area[std::string(op.substr(0, op.find(':')))]++;
  }
  EXPECT_EQ(unique.size(), 111u);
  // These counts add up to the 111 above. A grant moved from one area to another keeps that total
  // and is caught only here.
  EXPECT_EQ(per_area, (std::map<std::string, int>{{"window", 43}, {"webview", 5}, {"event", 4}, {"dialog", 3},
                                                  {"app", 8}, {"path", 8}, {"image", 5}, {"menu", 22},
                                                  {"tray", 12}, {"resources", 1}}));
  for (const char* op : {"window:set_size", "window:start_dragging", "window:internal_toggle_maximize",
                         "event:emit", "dialog:open", "dialog:message", "window:current_monitor"})
    EXPECT_TRUE(shell_operation_allowed(op)) << op;
  for (const char* op : {"window:set_title", "window:set_decorations", "window:set_resizable", "window:set_icon",
                         "window:set_min_size", "webview:set_webview_size", "webview:clear_all_browsing_data",
                         "app:app_hide", "app:set_app_theme", "window:set_size ", ""})
    EXPECT_FALSE(shell_operation_allowed(op)) << op;
  EXPECT_EQ(shell_operation_refused("window:set_title"), "window:set_title not allowed");
}

TEST(AppConfig, AssetLookup) {
  const Asset* page = lookup_asset("/index.html");
  ASSERT_NE(page, nullptr);
  // Pointers are compared: every accepted spelling must lead to the same entry, not to an equal
  // copy.
  EXPECT_EQ(lookup_asset("/"), page);
  EXPECT_EQ(lookup_asset(""), page);
  EXPECT_EQ(lookup_asset("index.html"), page);
  EXPECT_EQ(lookup_asset("/index.html?x=1#top"), page);
  EXPECT_EQ(lookup_asset("/no-such-file.js"), nullptr);
  EXPECT_EQ(lookup_asset("/INDEX.HTML"), nullptr);
  EXPECT_EQ(asset_content_type(*page), "text/html; charset=utf-8");
  EXPECT_NE(asset_bytes(*page).find("<html"), std::string::npos);
}

TEST(AppConfig, ContextRecord) {
  AppContext context = app_context();
  EXPECT_EQ(context.identity, &app_identity());
  EXPECT_EQ(context.main_window, &main_window_config());
  EXPECT_EQ(context.icon.rgba.size(), 4096u);
  EXPECT_EQ(context.permissions.size(), 111u);
  EXPECT_EQ(context.assets.size(), all_assets().size());
  std::size_t scripts = 0;
  for (const Asset& a : all_assets()) scripts += a.path.ends_with(".js");
  ASSERT_EQ(context.script_hashes.size(), scripts);
  // Strictly less means sorted by path with no path twice.
  for (std::size_t i = 1; i < context.script_hashes.size(); ++i)
    EXPECT_LT(context.script_hashes[i - 1].path, context.script_hashes[i].path);
  // A SHA-256 digest has 32 bytes: ten groups of three give 40 base64 characters, and the last two
  // bytes give four more with padding.
  for (const ScriptHash& h : context.script_hashes) EXPECT_EQ(h.sha256_base64.size(), 44u) << h.path;
}

TEST(AppConfig, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  auto context = app_context_thread();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->identity->version, "0.10.3");
  EXPECT_EQ(CONTEXT_THREAD_STACK, 8388608u);
}

}  // namespace
}  // namespace spindrel
