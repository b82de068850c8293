/*
 * Turns cassette names into file paths inside the application-data folder, creating the cassettes
 * folder when a caller needs it to exist.
 */
#include "library/folder.h"

#include <system_error>

#include "library/names.h"
#include "platform/app_handle.h"

namespace spindrel::library {

std::expected<std::filesystem::path, std::string> cassettes_dir(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  std::filesystem::path folder = *data / "cassettes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return folder;
}

// Touches no disk, so a caller that already holds the folder can build several paths from it.
// Names with equal slugs share one path: "Mix 1" and "mix-1" both give mix-1.json.
std::filesystem::path cassette_path_in(const std::filesystem::path& folder, std::string_view name) {
  return folder / (cassette_slug(name) + ".json");
}

std::expected<std::filesystem::path, std::string> cassette_file(const AppHandle& app, std::string_view name) {
  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  return cassette_path_in(*folder, name);
}

}  // namespace spindrel::library
