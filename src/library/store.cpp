/*
 * Keeps cassettes as JSON files, with the file path derived from the name standing in for any
 * index. Reads take no lock, while create, update and delete do their file changes inside the tape
 * lock of the path concerned. Errors travel back as text in std::expected, except in the listing,
 * which leaves out what it cannot read. Stored records hold just track paths, and the full form
 * adds what the probe cache knows about them.
 */
#include "library/store.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "library/files.h"
#include "library/folder.h"
#include "library/names.h"

namespace spindrel::library {

namespace fs = std::filesystem;

namespace {

// The text after the name's last dot, unless that dot starts the name.
std::string_view extension_of(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A name such as ".json" therefore has no extension and is not listed, while "a.b.json" gives
  // "json".
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace

bool path_taken(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nowhere still counts. If the lookup
  // fails for another reason than absence, the result is false.
  return fs::exists(fs::symlink_status(path, ec));
}

std::expected<Cassette, std::string> read_cassette_at(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return cassette_from_json_text(*text);
}

std::expected<void, std::string> write_cassette_at(const fs::path& path, const Cassette& cassette,
                                                   platform::Existing existing) {
  return platform::write_file_atomically(path, cassette_to_json(cassette), {.existing = existing});
}

std::vector<Cassette> list_all_cassettes(const AppHandle& app) {
  std::vector<Cassette> cassettes;
  auto folder = cassettes_dir(app);
  if (!folder) return cassettes;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return cassettes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (extension_of(path.filename().native()) != "json") continue;
    // A file that cannot be read or parsed is passed over, so one damaged tape does not hide the
    // rest.
    if (auto cassette = read_cassette_at(path)) cassettes.push_back(std::move(*cassette));
  }
  return cassettes;
}

// Joins both sides into one list so that a single cache call covers them, then cuts the result at
// the length of side A. With 3 and 2 tracks, entries 3 and 4 move to side B and the resize drops
// their emptied shells. This relies on the cache returning one entry per path, in order.
CassetteFull cassette_full(const Cassette& cassette, ProbeCache& cache) {
  std::vector<std::string> paths;
  paths.reserve(cassette.tracks.size() + cassette.tracks_b.size());
  paths.insert(paths.end(), cassette.tracks.begin(), cassette.tracks.end());
  paths.insert(paths.end(), cassette.tracks_b.begin(), cassette.tracks_b.end());
  std::vector<TrackInfo> side_a = cache.tracks(paths);
  std::vector<TrackInfo> side_b(std::make_move_iterator(side_a.begin() + cassette.tracks.size()),
                                std::make_move_iterator(side_a.end()));
  side_a.resize(cassette.tracks.size());
  return CassetteFull{cassette.name, std::move(side_a), std::move(side_b), cassette.length_min, cassette.color,
                      cassette.design};
}

Json cassette_full_reply(const Cassette& cassette, ProbeCache& cache) {
  return cassette_full_json(cassette_full(cassette, cache));
}

std::expected<void, std::string> create_cassette(const AppHandle& app, std::string_view name, std::uint32_t length_min,
                                                 const std::string& color, const std::string& design) {
  std::string trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("Cassette needs a name"));
  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  fs::path path = cassette_path_in(*folder, trimmed);
  const std::string exists_text = "A cassette with that name already exists";
  // An early answer without the lock. The Keep write below has the final say, since another
  // process may create the file in between.
  if (path_taken(path)) return std::unexpected(exists_text);
  Cassette cassette{trimmed, {}, {}, length_min, color, design};
  return with_tape_lock(path, [&]() -> std::expected<void, std::string> {
    auto written = write_cassette_at(path, cassette, platform::Existing::Keep);
    if (!written && platform::is_already_exists(written.error())) return std::unexpected(exists_text);
    return written;
  });
}

std::expected<Cassette, std::string> read_cassette(const AppHandle& app, std::string_view name) {
  auto path = cassette_file(app, name);
  if (!path) return std::unexpected(path.error());
  return read_cassette_at(*path);
}

std::expected<Cassette, std::string> update_cassette(const AppHandle& app, std::string_view old_name,
                                                     std::string_view name, std::uint32_t length_min,
                                                     const std::string& color, const std::string& design) {
  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  const fs::path old_path = cassette_path_in(*folder, old_name);
  const std::string trimmed = trim_white_space(name);
  // An empty new name falls back to the old path, so just one lock is taken and a missing tape is
  // reported before the empty name.
  const fs::path new_path = trimmed.empty() ? old_path : cassette_path_in(*folder, trimmed);
  // Under both locks an edit of the old name either lands before the rename,
  // which carries it over, or finds no tape after it.
  return with_tape_locks(old_path, new_path, [&]() -> std::expected<Cassette, std::string> {
    auto cassette = read_cassette_at(old_path);
    if (!cassette) return std::unexpected(cassette.error());
    if (trimmed.empty()) return std::unexpected(std::string("empty name"));
    // Paths are compared, not names: a new name that leads to the same file is a replacement in
    // place.
    const bool renamed = new_path != old_path;
    const std::string exists_text = "name already exists";
    if (renamed && path_taken(new_path)) return std::unexpected(exists_text);
    cassette->name = trimmed;
    cassette->length_min = length_min;
    cassette->color = color;
    cassette->design = design;
    // A rename must never land on another tape's file, even one made meanwhile.
    auto written =
        write_cassette_at(new_path, *cassette, renamed ? platform::Existing::Keep : platform::Existing::Replace);
    if (!written) {
      if (renamed && platform::is_already_exists(written.error())) return std::unexpected(exists_text);
      return std::unexpected(written.error());
    }
    // Comes after the successful write, so a failed rename leaves the old tape untouched.
    if (renamed) ::unlink(old_path.c_str());
    return cassette;
  });
}

std::expected<void, std::string> delete_cassette(const AppHandle& app, std::string_view name) {
  auto path = cassette_file(app, name);
  if (!path) return std::unexpected(path.error());
  // Deleting a tape that is not there succeeds. ENOENT below gives the same answer when another
  // process removes it first.
  if (!path_taken(*path)) return {};
  return with_tape_lock(*path, [&]() -> std::expected<void, std::string> {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(platform::os_error_text(errno));
    return {};
  });
}

}  // namespace spindrel::library
