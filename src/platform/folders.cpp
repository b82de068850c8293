/*
 * Works out the user's data, cache and home folders from environment variables, read anew on each
 * call, and the executable's folder from /proc.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <system_error>

namespace spindrel::platform {

namespace {

// An empty variable counts as unset, so callers fall through to their next choice.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
  // A relative value is passed over: "data" falls through to HOME, while "/srv/d" gives /srv/d/
  // plus the identifier.
  if (auto data = env("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute())
    return std::filesystem::path(*data) / APP_IDENTIFIER;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".local" / "share" / APP_IDENTIFIER;
  return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> app_cache_dir() {
  if (auto cache = env("XDG_CACHE_HOME"); cache && std::filesystem::path(*cache).is_absolute())
    return std::filesystem::path(*cache) / APP_IDENTIFIER;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".cache" / APP_IDENTIFIER;
  return std::unexpected(std::string("unknown path"));
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env("HOME")) return std::filesystem::path(*home);
  if (auto profile = env("USERPROFILE")) return std::filesystem::path(*profile);
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // The link names the running binary itself, so the result depends on neither the working
  // directory nor argv[0].
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace spindrel::platform
