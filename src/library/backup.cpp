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
  // Written and flushed to the disk all at once, then placed one by one under
  // each tape's lock: one flush after another made a large backup slow.
  std::vector<platform::FileContent> files;
  files.reserve(backup->cassettes.size());
  for (const Cassette& cassette : backup->cassettes)
    files.push_back({cassette_path_in(*folder, cassette.name), cassette_to_json(cassette)});
  std::vector<platform::PreparedFile> prepared = platform::prepare_files(files);
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (with_tape_lock(files[i].path, [&] { return platform::place_file(prepared[i]); })) ++written;
  return written;
}

}  // namespace spindrel::library
