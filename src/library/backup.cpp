#include "library/backup.h"

#include "library/files.h"
#include "library/folder.h"
#include "library/store.h"
#include "platform/files.h"

namespace spindrel::library {

std::expected<std::uint64_t, std::string> export_library(const AppHandle& app, const std::string& dest) {
  LibraryBackup backup{1, list_all_cassettes(app)};
  auto written = platform::write_file_atomically(dest, library_backup_to_json(backup));
  if (!written) return std::unexpected(written.error());
  return backup.cassettes.size();
}

std::expected<std::uint64_t, std::string> import_library(const AppHandle& app, const std::string& src) {
  // A whole library with its designs' pictures may be large; it is still bounded.
  auto text = read_text_file(src, std::uint64_t{1} << 30);
  if (!text) return std::unexpected(text.error());
  auto backup = library_backup_from_json_text(*text);
  if (!backup) return std::unexpected(backup.error());
  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // Flushed to the disk all at once: one flush per file made a large backup slow.
  std::vector<platform::FileContent> files;
  files.reserve(backup->cassettes.size());
  for (const Cassette& cassette : backup->cassettes)
    files.push_back({cassette_path_in(*folder, cassette.name), cassette_to_json(cassette)});
  std::uint64_t written = 0;
  for (const auto& outcome : platform::write_files_atomically(files))
    if (outcome) ++written;
  return written;
}

}  // namespace spindrel::library
