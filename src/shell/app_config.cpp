/*
 * Combines the build's constants with values computed from them into one AppContext. The record
 * points at the constants and the asset table, while the icon's pixels and the script hashes are
 * its own. Building it inflates each script asset, so a damaged one makes app_context throw;
 * app_context_thread does the same work on another thread and turns the exception into an error
 * text. The remaining functions are lookups on the same constants and asset table, and need no
 * context to be built first.
 */
#include "shell/app_config.h"

#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace spindrel {

namespace {

constexpr AppIdentity IDENTITY{
    .product_name = "Spindrel Player Alpha",
    .version = "0.10.3",
    .version_major = 0,
    .version_minor = 10,
    .version_patch = 3,
    .identifier = "dir.azavovizizavav.adi",
    .description = "Spindrel Player \u2014 a handmade cassette-deck music player",
    .package_name = "spindrel-player",
};

// `page` has no leading slash because lookup_asset puts one in front before it searches the asset
// table.
constexpr WindowConfig MAIN_WINDOW{
    .label = "main",
    .page = "index.html",
    .title = "Spindrel Player Alpha",
    .width = 500,
    .height = 660,
    .decorations = false,
    .shadow = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .focus = true,
    .visible = true,
    .center = false,
    .transparent = false,
    .always_on_top = false,
    .drag_drop = true,
};

// One capability for every window label. 111 operations: 43 on windows, 5 on
// web views, 4 on events, 3 on dialogs, 8 on the application, 8 on paths, 5 on
// images, 22 on menus, 12 on the tray and 1 on resources.
constexpr std::string_view GRANTED[] = {
    // windows: state changes
    "window:show", "window:hide", "window:close", "window:minimize", "window:maximize", "window:unmaximize",
    "window:toggle_maximize", "window:center", "window:set_position", "window:set_size",
    "window:set_always_on_top", "window:set_focus", "window:set_fullscreen", "window:start_dragging",
    "window:start_resize_dragging",
    // windows: queries
    "window:get_all_windows", "window:title", "window:theme", "window:inner_position", "window:outer_position",
    "window:inner_size", "window:outer_size", "window:scale_factor", "window:is_maximized",
    "window:is_minimized", "window:is_fullscreen", "window:is_focused", "window:is_decorated",
    "window:is_resizable", "window:is_maximizable", "window:is_minimizable", "window:is_closable",
    "window:is_visible", "window:is_enabled", "window:is_always_on_top", "window:current_monitor",
    "window:primary_monitor", "window:available_monitors", "window:monitor_from_point",
    "window:cursor_position", "window:activity_name", "window:scene_identifier",
    "window:internal_toggle_maximize",
    // web views
    "webview:create_webview_window", "webview:get_all_webviews", "webview:webview_position",
    "webview:webview_size", "webview:internal_toggle_devtools",
    // events
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // dialogs (ask and confirm are forms of the message box)
    "dialog:message", "dialog:open", "dialog:save",
    // application
    "app:version", "app:name", "app:shell_version", "app:identifier", "app:bundle_type",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    // paths
    "path:resolve_directory", "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join",
    "path:normalize", "path:resolve",
    // images
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // menus
    "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at", "menu:items",
    "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu", "menu:set_as_window_menu",
    "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled", "menu:set_accelerator",
    "menu:set_as_windows_menu_for_nsapp", "menu:set_as_help_menu_for_nsapp", "menu:is_checked",
    "menu:set_checked", "menu:set_icon",
    // tray
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_menu", "tray:set_tooltip",
    "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_show_menu_on_left_click",
    // resources
    "resources:close",
};

// A dark cassette on a rounded square, drawn once.
WindowIcon make_icon() {
  constexpr int N = WindowIcon::SIZE;
  WindowIcon icon;
  // Zero in all 32 * 32 * 4 = 4,096 bytes means transparent black, so the pixels skipped below at
  // the corners stay see-through.
  icon.rgba.assign(N * N * 4, 0);
  // Four bytes per pixel, row after row: x = 1, y = 2 starts at byte (2 * 32 + 1) * 4 = 260. There
  // is no range check, so x and y must be within 0 to 31.
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> c) {
    std::copy(c.begin(), c.end(), icon.rgba.begin() + (y * N + x) * 4);
  };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // The nearest point to the pixel's centre inside the square from 4 to 28. A pixel more than
      // 4 away from it lies outside the rounded corner: (0, 0) has its centre at 0.5, is 3.5 off
      // on both axes and so 4.95 away, and is skipped; (1, 1) is 3.54 away and is painted. Along
      // the straight edges one offset is 0 and the other at most 3.5, so no pixel is lost there.
      double cx = std::clamp(x + 0.5, 4.0, N - 4.0), cy = std::clamp(y + 0.5, 4.0, N - 4.0);
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > 4.0) continue;  // rounded corners
      put(x, y, {0x1c, 0x1b, 0x20, 0xff});
      if (y >= 7 && y < 22 && x >= 4 && x < 28) put(x, y, {0xe8, 0xd9, 0xb0, 0xff});  // label
      // The reels are painted after the label because later writes replace earlier ones. Their
      // centres, 11 and 21, lie 5 to each side of the middle at 16.
      for (int reel : {11, 21}) {
        // Distance from the pixel's centre to the reel's. Pixel (13, 15) is about 2.55 away and
        // gets the dark ring; (11, 15) is about 0.71 away, passes both tests and ends in the
        // label's colour as the hub.
        double d = std::hypot(x + 0.5 - reel, y + 0.5 - 15.0);
        if (d < 3.5) put(x, y, {0x2a, 0x28, 0x30, 0xff});
        if (d < 1.5) put(x, y, {0xe8, 0xd9, 0xb0, 0xff});
      }
    }
  return icon;
}

std::string sha256_base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters: a 32-byte digest gives 4 * (34 /
  // 3) = 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((length + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(written);
  return out;
}

// Takes the assets whose path ends in ".js", in lower case, and hashes their inflated text. The
// stored paths are views into the asset table's strings, not copies. An exception from asset_bytes
// passes through to the caller.
std::vector<ScriptHash> hash_scripts(std::span<const Asset> assets) {
  std::vector<ScriptHash> hashes;
  for (const Asset& asset : assets) {
    if (!asset.path.ends_with(".js")) continue;
    std::string text = asset_bytes(asset);
    std::string lf;
    lf.reserve(text.size());
    // Drops a CR only when an LF follows, so "a\r\nb" hashes like "a\nb", while a lone CR or one
    // at the very end is kept. The hash is thus the same whichever of the two line ends the file
    // was built with.
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf.push_back(text[i]);
    hashes.push_back({asset.path, sha256_base64(lf)});
  }
  // Sorting by path makes the result independent of the order of the asset table.
  std::sort(hashes.begin(), hashes.end(), [](const ScriptHash& a, const ScriptHash& b) { return a.path < b.path; });
  return hashes;
}

}  // namespace

const AppIdentity& app_identity() { return IDENTITY; }
const WindowConfig& main_window_config() { return MAIN_WINDOW; }

std::span<const std::string_view> granted_shell_operations() { return GRANTED; }

// Exact, case-sensitive comparison with no wildcards: a new operation is refused until its full
// "area:operation" name is in the list.
bool shell_operation_allowed(std::string_view operation) {
  return std::find(std::begin(GRANTED), std::end(GRANTED), operation) != std::end(GRANTED);
}

std::string shell_operation_refused(std::string_view operation) {
  return std::string(operation) + " not allowed";
}

const Asset* lookup_asset(std::string_view request_path) {
  // With neither mark present, find_first_of gives npos and substr keeps the whole path.
  // "/index.html?v=2#top" becomes "/index.html", and "?v=2" becomes empty and so selects the main
  // page.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key;
  if (request_path.empty() || request_path == "/") key = "/" + std::string(MAIN_WINDOW.page);
  else if (request_path.front() != '/') key = "/" + std::string(request_path);
  else key = request_path;
  // `key` may be a local string, since the pointer returned refers to the asset table and not to
  // the key. Percent escapes are not decoded, so a path must match a table entry literally.
  return find_asset(key);
}

std::string asset_content_type(const Asset& asset) {
  std::string mime(asset.mime);
  if (mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml") mime += "; charset=utf-8";
  return mime;
}

AppContext app_context() {
  return AppContext{&IDENTITY, &MAIN_WINDOW, make_icon(), GRANTED, all_assets(), hash_scripts(all_assets())};
}

std::expected<AppContext, std::string> app_context_thread() {
  struct Job {
    std::optional<AppContext> context;
    std::string failure;
  };
  // The new thread writes to this object and the caller reads it after the join, which orders the
  // two without a lock.
  auto job = std::make_unique<Job>();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        // An exception that left the thread's start function would end the whole program, so both
        // handlers turn it into text for the caller.
        try {
          job->context.emplace(app_context());
        } catch (const std::exception& e) {
          job->failure = e.what();
        } catch (...) {
          job->failure = "unknown failure";
        }
        return nullptr;
      },
      job.get());
  // The attributes are only needed while the thread is created; destroying them does not affect a
  // running thread.
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno. On failure there is no thread,
  // so the join must not be reached.
  if (err != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)));
  pthread_join(thread, nullptr);
  // `context` is set only when app_context returned normally, so an empty one means that a handler
  // filled `failure`.
  if (!job->context)
    return std::unexpected(job->failure + "\nfailed to create the generated shell context");
  return std::move(*job->context);
}

}  // namespace spindrel
