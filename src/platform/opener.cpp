#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace spindrel::platform {

namespace {

std::optional<std::string> file_uri_of(const std::string& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

// A launch through GIO: the target is one argument, never a command line,
// and the handler is not waited for.
std::expected<void, std::string> launch_default_for(const std::string& uri, const std::string& target) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + target;
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_with_shell(const std::string& target) {
  // GIO takes URIs: a plain path becomes a file URI; anything with a scheme
  // is passed as it is.
  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(target.c_str()), g_free);
  if (scheme) return launch_default_for(target, target);
  auto uri = file_uri_of(target);
  if (!uri) return std::unexpected("cannot open " + target);
  return launch_default_for(*uri, target);
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  auto uri = file_uri_of(folder.string());
  if (!uri) return std::unexpected("cannot open " + folder.string());
  return launch_default_for(*uri, folder.string());
}

}  // namespace spindrel::platform
