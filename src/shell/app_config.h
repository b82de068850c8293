#pragma once
// The application configuration the shell starts with: the program's
// identity, the one window declared up front ("main"), the default window
// icon, the permission set that decides which shell operations a page may
// call, and the embedded front-end assets. A constant of the build: nothing
// here is read from disk or from the user's settings.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace spindrel {

struct AppIdentity {
  std::string_view product_name;  // also the main window's title
  std::string_view version;
  int version_major, version_minor, version_patch;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // an asset key without the leading "/"
  std::string_view title;
  int width, height;  // inner size, logical pixels
  bool decorations, shadow, resizable, maximizable, minimizable, closable;
  bool focus, visible, center, transparent, always_on_top;
  bool drag_drop;  // the shell reports drops of files from the system
};

// A 32 × 32 RGBA picture, row by row (4,096 bytes).
struct WindowIcon {
  static constexpr int SIZE = 32;
  std::vector<std::uint8_t> rgba;
};

struct ScriptHash {
  std::string_view path;
  std::string sha256_base64;  // of the script with line ends made LF
};

struct AppContext {
  const AppIdentity* identity;
  const WindowConfig* main_window;
  WindowIcon icon;
  std::span<const std::string_view> permissions;  // granted shell operations
  std::span<const Asset> assets;
  std::vector<ScriptHash> script_hashes;  // recorded; no content policy uses them
};

const AppIdentity& app_identity();
const WindowConfig& main_window_config();

// Every shell operation the pages may call, as "area:operation"
// ("window:set_size", "event:emit", "dialog:open", ...): one capability
// that covers every window, whatever its label.
std::span<const std::string_view> granted_shell_operations();
bool shell_operation_allowed(std::string_view operation);

// The rejection a page receives for an operation outside the set.
std::string shell_operation_refused(std::string_view operation);

// The asset a request path names ("/index.html", "index.html", "/" for the
// page, query and fragment ignored); nullptr when it is none of them.
const Asset* lookup_asset(std::string_view request_path);

// The MIME type a response gives for an asset: its table type, with
// "; charset=utf-8" for text.
std::string asset_content_type(const Asset& asset);

// Builds the whole record. Pure construction.
AppContext app_context();

// Runs app_context on a thread of its own with an 8 MiB stack and waits for
// it. Fails with "unable to create thread with 8MiB stack: <reason>" when the
// thread cannot be made, or with the thread's own failure text followed by a
// line saying that the context could not be created.
std::expected<AppContext, std::string> app_context_thread();

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8u << 20;  // 8,388,608 bytes

}  // namespace spindrel
