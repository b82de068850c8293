#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace spindrel::platform {

std::expected<void, std::string> open_with_shell(const std::string& target) {
  // A launch through GIO: the target is one argument, never a command line,
  // and the handler is not waited for. GIO takes URIs: a plain path becomes
  // a file URI; anything with a scheme is passed as it is.
  std::string uri = target;
  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(target.c_str()), g_free);
  if (!scheme) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(target.c_str()), g_object_unref);
    std::unique_ptr<char, decltype(&g_free)> file_uri(g_file_get_uri(file.get()), g_free);
    if (!file_uri) return std::unexpected("cannot open " + target);
    uri = file_uri.get();
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + target;
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace spindrel::platform
