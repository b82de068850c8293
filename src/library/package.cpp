#include "library/package.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "audio/metadata.h"
#include "audio/probe_cache.h"
#include "library/folder.h"
#include "library/import_note.h"
#include "library/names.h"
#include "library/store.h"
#include "library/tar_listing.h"
#include "model/json_reader.h"
#include "model/visible_text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace spindrel::library {

namespace fs = std::filesystem;

namespace {

// The manifest's keys are written in ascending order, which the sorted
// object type gives by itself.
using SortedJson = nlohmann::json;
using json_read::Node;

// Packing or unpacking whole tapes can take a while on slow disks, but never forever.
constexpr std::chrono::minutes TAR_TIME_LIMIT{30};

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The last non-empty component of a stored path, when it has a usable one.
std::optional<std::string> last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::expected<void, std::string> export_package_side(const std::vector<std::string>& paths, std::string_view prefix,
                                                     const fs::path& audio_folder, std::size_t& missing,
                                                     SortedJson& entries) {
  for (std::size_t k = 1; k <= paths.size(); ++k) {
    const std::string& source = paths[k - 1];
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      ++missing;
      continue;
    }
    const std::string packaged = packaged_file_name(prefix, k, source);
    if (!fs::copy_file(source, audio_folder / packaged, fs::copy_options::overwrite_existing, ec) || ec)
      return std::unexpected("copy " + last_component(source).value_or("track") + ": " + ec.message());
    TrackInfo info = probe_cache().track(source);
    SortedJson entry = SortedJson::object();
    entry["file"] = "audio/" + packaged;
    entry["title"] = info.title;
    entry["artist"] = info.artist ? SortedJson(*info.artist) : SortedJson(nullptr);
    entry["duration"] = std::isfinite(info.duration) ? SortedJson(info.duration) : SortedJson(nullptr);
    entries.push_back(std::move(entry));
  }
  return {};
}

std::string run_summary(std::size_t packed, std::size_t missing) {
  std::string summary = std::to_string(packed) + " tracks";
  if (missing > 0) summary += " · " + std::to_string(missing) + " missing skipped";
  return summary;
}

// True when `relative` names a regular file inside `work` reached without
// following any link, and the file is not linked from elsewhere.
bool is_package_member(const fs::path& work, const std::string& relative) {
  fs::path current = work;
  for (const fs::path& part : fs::path(relative)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    current /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(current, ec))) return false;
  }
  struct stat st {};
  if (::lstat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  std::error_code ec;
  fs::path real = fs::canonical(current, ec);
  fs::path root = fs::canonical(work, ec);
  if (ec) return false;
  auto [mismatch, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return mismatch == root.end();
}

// The last member named `key` of an object, as a generic reader keeps it.
const Node* member(const Node& object, std::string_view key) {
  if (object.kind != Node::Kind::Object) return nullptr;
  for (std::size_t i = std::min(object.keys.size(), object.items.size()); i-- > 0;)
    if (object.keys[i] == key) return &object.items[i];
  return nullptr;
}

std::optional<std::string> text_member(const Node& object, std::string_view key) {
  const Node* value = member(object, key);
  if (!value || value->kind != Node::Kind::String) return std::nullopt;
  return value->text;
}

// Which package member each copy in the tape folder holds now: a member
// the manifest names again is not copied again.
using CopiedMembers = std::unordered_map<std::string, fs::path>;

std::function<void(const std::string&)>& copy_watch() {
  static std::function<void(const std::string&)> watch;
  return watch;
}

// A name from a package made safe for a file or folder of its own: control
// characters and text-turning marks visible as U+FFFD, no leading dot (it
// would hide the file), `fallback` when nothing is left.
std::string shown_file_name(const std::string& name, const std::string& fallback) {
  std::string shown = package_file_name(visible_text(name, false));
  shown.erase(0, shown.find_first_not_of('.'));
  if (shown.empty() || shown.find_first_not_of(' ') == std::string::npos) return fallback;
  return shown;
}

// Entries are taken in order; one that fails a check is skipped silently.
std::expected<std::vector<std::string>, std::string> import_package_side(const Node* list, const fs::path& work,
                                                                         const std::string& tape_folder,
                                                                         CopiedMembers& copies) {
  std::vector<std::string> copied;
  if (!list || list->kind != Node::Kind::Array) return copied;
  for (const Node& entry : list->items) {
    auto relative = text_member(entry, "file");
    if (!relative || relative->empty() || relative->find("..") != std::string::npos || relative->front() == '/')
      continue;
    if (!is_package_member(work, *relative)) continue;
    const std::string dest = tape_folder + "/" + shown_file_name(last_component(*relative).value_or("track"), "track");
    const fs::path source = fs::path(*relative).lexically_normal();
    auto held = copies.find(dest);
    if (held == copies.end() || held->second != source) {
      std::error_code ec;
      fs::copy_file(work / source, dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(ec.message());
      copies[dest] = source;
      if (copy_watch()) copy_watch()(dest);
    }
    copied.push_back(dest);
  }
  return copied;
}

std::size_t list_length(const Node* list) {
  return list && list->kind == Node::Kind::Array ? list->items.size() : 0;
}

// A non-negative whole number gives its low 32 bits; anything else a C-90.
std::uint32_t manifest_length(const Node& manifest) {
  const Node* value = member(manifest, "length_min");
  if (!value) return 90;
  if (value->kind == Node::Kind::Uint) return static_cast<std::uint32_t>(value->uinteger);
  if (value->kind == Node::Kind::Int && value->integer >= 0) return static_cast<std::uint32_t>(value->integer);
  return 90;
}

// Makes a new folder "base/name", else "base/name (n)" for n = 2, 3, ...;
// mkdir refuses existing names, so an import never writes into an old folder.
std::expected<std::string, std::string> make_tape_folder(const std::string& base, const std::string& name,
                                                         unsigned& number) {
  for (number = 1;; ++number) {
    std::string candidate = base + "/" + name;
    if (number > 1) candidate += " (" + std::to_string(number) + ")";
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return std::unexpected(platform::os_error_text(errno));
  }
}

// What the disk must keep free beyond the package, for everything else.
constexpr std::uint64_t FREE_SPACE_MARGIN = 64ull << 20;

std::optional<std::uint64_t> system_free_space(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

FreeSpaceProbe& free_space_probe() {
  static FreeSpaceProbe probe;
  return probe;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  return free_space_probe() ? free_space_probe()(path) : system_free_space(path);
}

// The folder itself, else its closest ancestor that exists.
fs::path closest_existing(fs::path path) {
  std::error_code ec;
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// A package comes from someone else: before tar writes anything, its members
// are counted, and the package is refused when tar would unpack more than
// the archive holds (compressed or sparse) or when the disk could not take
// the members twice over (the work folder, then the copies in the tapes
// folder, while the work folder still holds them).
std::expected<void, std::string> check_package_fits(const std::string& src, const fs::path& work) {
  auto listing = list_plain_tar(src);
  if (!listing) {
    switch (listing.error().kind) {
      case TarRefusal::Kind::Compressed:
        return std::unexpected(std::string("not a valid .cass file: it is compressed"));
      case TarRefusal::Kind::Sparse:
        return std::unexpected("not a valid .cass file: sparse member " + to_valid_utf8(listing.error().member));
      case TarRefusal::Kind::NotTar: break;
    }
    return std::unexpected(std::string("not a valid .cass file"));
  }
  // Beside its manifest, a package holds one file per track at most that
  // the import takes; more are refused before tar unpacks any of them.
  if (listing->files > MAX_PACKAGE_TRACKS + 1)
    return std::unexpected("too many tracks in this .cass: " + std::to_string(listing->files - 1) + " files, at most " +
                           std::to_string(MAX_PACKAGE_TRACKS));
  struct Target {
    fs::path folder;
    std::uint64_t need;
  };
  std::vector<Target> targets = {{work, listing->unpacked_bytes}};
  if (auto home = package_home()) {
    fs::path tapes = closest_existing(first_existing_folder(*home) + "/" + std::string(TAPES_FOLDER));
    struct stat work_st {}, tapes_st {};
    if (::stat(work.c_str(), &work_st) == 0 && ::stat(tapes.c_str(), &tapes_st) == 0 &&
        work_st.st_dev == tapes_st.st_dev)
      targets.front().need += listing->unpacked_bytes;
    else
      targets.push_back({tapes, listing->unpacked_bytes});
  }
  for (const Target& target : targets) {
    auto free = free_space(target.folder);
    const std::uint64_t need = target.need + FREE_SPACE_MARGIN;
    if (free && *free < need)
      return std::unexpected("not enough free space for this .cass: " + megabytes(need) + " MB needed, " +
                             megabytes(*free) + " MB free");
  }
  return {};
}

// Any JSON value; a syntax error is the reader's positioned text.
std::expected<Node, std::string> parse_manifest(const std::string& text) {
  json_read::ParsedText parsed = json_read::parse_text(text);
  if (parsed.syntax) return std::unexpected(json_read::with_position(*parsed.syntax, text));
  if (!parsed.root) return std::unexpected(std::string("EOF while parsing a value"));
  return std::move(*parsed.root);
}

// tar is handed the package file as its descriptor 3.
constexpr std::string_view TAR_OUTPUT = "/dev/fd/3";

// tar's messages name the file the user chose, not the descriptor it was given.
std::string named_as(std::string text, const std::string& dest) {
  for (std::size_t at = 0; (at = text.find(TAR_OUTPUT, at)) != std::string::npos; at += dest.size())
    text.replace(at, TAR_OUTPUT.size(), dest);
  return text;
}

// Where the package goes: the destination, or the file a link there names.
// Only a regular file or nothing may stand there; writing into a FIFO would
// hold the command up until someone read it.
std::expected<fs::path, std::string> package_destination(const std::string& dest) {
  fs::path target = dest;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path followed = fs::weakly_canonical(target, ec);
    if (!ec) target = followed;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 && errno == ENOENT) return target;
  if (auto regular = platform::check_regular_file(target); !regular) return std::unexpected(regular.error());
  return target;
}

// A package that replaces another keeps its mode; a new one gets what a created file would.
mode_t package_mode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  return platform::creation_mode(0666);
}

// An export never makes a package that an import would refuse.
std::expected<void, std::string> within_package_bound(std::size_t packed) {
  if (packed <= MAX_PACKAGE_TRACKS) return {};
  return std::unexpected("too many tracks for one .cass: " + std::to_string(packed) + " to pack, at most " +
                         std::to_string(MAX_PACKAGE_TRACKS));
}

// Counted before anything is copied; only a tape that lists more paths than
// the bound can pack more files than it.
std::expected<void, std::string> check_exportable_count(const Cassette& cassette) {
  if (cassette.tracks.size() + cassette.tracks_b.size() <= MAX_PACKAGE_TRACKS) return {};
  std::size_t reachable = 0;
  for (const auto* side : {&cassette.tracks, &cassette.tracks_b})
    for (const std::string& path : *side) {
      std::error_code ec;
      if (fs::is_regular_file(path, ec)) ++reachable;
    }
  return within_package_bound(reachable);
}

}  // namespace

std::string packaged_file_name(std::string_view prefix, std::size_t position, std::string_view stored_path) {
  std::string number = std::to_string(position);
  if (number.size() < 2) number.insert(0, "0");
  return std::string(prefix) + number + " - " + package_file_name(last_component(stored_path).value_or("track"));
}

std::optional<std::string> package_home() {
  if (auto home = env_text("HOME")) return home;
  return env_text("USERPROFILE");
}

std::string first_existing_folder(const std::string& home) {
  for (const char* music : {"/Música", "/Music"})
    if (is_folder(home + music)) return home + music;
  return home;
}

std::expected<std::string, std::string> export_cassette(const AppHandle& app, std::string_view name,
                                                        const std::string& dest) {
  auto cassette = read_cassette(app, name);
  if (!cassette) return std::unexpected(cassette.error());
  auto target = package_destination(dest);
  if (!target) return std::unexpected(target.error());
  if (auto within = check_exportable_count(*cassette); !within) return std::unexpected(within.error());
  auto work = platform::WorkFolder::make(EXPORT_WORK_PREFIX);
  if (!work) return std::unexpected(work.error());
  const fs::path audio = work->path() / "audio";
  std::error_code ec;
  fs::create_directories(audio, ec);
  if (ec) return std::unexpected(ec.message());

  std::size_t missing = 0;
  SortedJson side_a = SortedJson::array(), side_b = SortedJson::array();
  if (auto done = export_package_side(cassette->tracks, "a-", audio, missing, side_a); !done)
    return std::unexpected(done.error());
  if (auto done = export_package_side(cassette->tracks_b, "b-", audio, missing, side_b); !done)
    return std::unexpected(done.error());
  const std::size_t packed = side_a.size() + side_b.size();
  if (packed == 0) return std::unexpected(std::string("tape has no reachable audio files"));
  if (auto within = within_package_bound(packed); !within) return std::unexpected(within.error());

  SortedJson manifest = SortedJson::object();
  manifest["format"] = PACKAGE_FORMAT;
  manifest["version"] = 2;
  manifest["name"] = cassette->name;
  manifest["length_min"] = cassette->length_min;
  manifest["color"] = cassette->color;
  manifest["design"] = cassette->design;
  manifest["tracks"] = std::move(side_a);
  manifest["tracks_b"] = std::move(side_b);
  auto written = platform::write_file_atomically(work->path() / "manifest.json",
                                                 manifest.dump(2, ' ', false, SortedJson::error_handler_t::replace));
  if (!written) return std::unexpected(written.error());

  // tar writes into a file of our own beside the destination, which replaces
  // it only once the package is whole: a failed export leaves an earlier
  // package as it was and nothing beside it.
  auto out = platform::TempFile::unnamed_beside(*target);
  if (!out) return std::unexpected("tar failed: cannot create " + dest + ": " + platform::os_error_text(out.error()));
  // The members by name rather than ".": an entry for the work folder itself
  // would carry its private mode onto whatever folder the package is unpacked in.
  auto tar = platform::run_process({{"tar", "--force-local", "-cf", std::string(TAR_OUTPUT), "-C",
                                     work->path().string(), "./manifest.json", "./audio"},
                                    std::nullopt,
                                    TAR_TIME_LIMIT,
                                    {},
                                    {out->fd()},
                                    std::nullopt});
  work->remove();
  if (!tar) return std::unexpected("tar unavailable: " + tar.error());
  if (tar->timed_out) return std::unexpected(std::string("tar failed: timed out"));
  if (tar->exit_status != 0) return std::unexpected("tar failed: " + to_valid_utf8(named_as(tar->err, dest)));
  std::expected<void, int> placed = out->set_mode(package_mode(*target));
  if (placed) placed = out->sync();
  if (placed) placed = out->rename_over(*target);
  if (!placed) return std::unexpected(platform::os_error_text(placed.error()));
  return run_summary(packed, missing);
}

void set_free_space_probe(FreeSpaceProbe probe) { free_space_probe() = std::move(probe); }

void set_import_copy_watch(std::function<void(const std::string&)> watch) { copy_watch() = std::move(watch); }

std::expected<std::string, std::string> import_cassette(const AppHandle& app, const std::string& src) {
  auto work = platform::WorkFolder::make(IMPORT_WORK_PREFIX);
  if (!work) return std::unexpected(work.error());
  if (auto fits = check_package_fits(src, work->path()); !fits) return std::unexpected(fits.error());
  auto tar = platform::run_process({{"tar", "--force-local", "--no-same-owner", "--no-same-permissions", "-xf", src,
                                     "-C", work->path().string()},
                                    std::nullopt,
                                    TAR_TIME_LIMIT,
                                    {}});
  if (!tar) return std::unexpected("tar unavailable: " + tar.error());
  if (!tar->success()) return std::unexpected(std::string("not a valid .cass file"));

  // A manifest that is a link could read a local file; only the package's own counts.
  const fs::path manifest_path = work->path() / "manifest.json";
  std::error_code ec;
  auto manifest_kind = fs::symlink_status(manifest_path, ec);
  auto text = fs::is_regular_file(manifest_kind) ? platform::read_file(manifest_path)
                                                 : std::expected<std::string, std::string>(std::unexpected(""));
  if (!text) return std::unexpected(std::string("no manifest — not a spindrel cassette"));
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("not a valid .cass file: manifest.json is not UTF-8"));
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  if (text_member(*manifest, "format") != PACKAGE_FORMAT) return std::unexpected(std::string("not a spindrel cassette"));
  const std::string tape_name = visible_text(text_member(*manifest, "name").value_or("Imported tape"), false);

  // Every track is probed whenever the tape is read, so a package may not
  // make a tape longer than anyone would play.
  const Node* tracks = member(*manifest, "tracks");
  const Node* tracks_b = member(*manifest, "tracks_b");
  if (const std::size_t listed = list_length(tracks) + list_length(tracks_b); listed > MAX_PACKAGE_TRACKS)
    return std::unexpected("too many tracks in this .cass: " + std::to_string(listed) + " listed, at most " +
                           std::to_string(MAX_PACKAGE_TRACKS));

  auto home = package_home();
  if (!home) return std::unexpected(std::string("no home dir"));
  const std::string base = first_existing_folder(*home) + "/" + std::string(TAPES_FOLDER);
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(ec.message());
  // "." or ".." would put the copies in the tapes or the music folder itself.
  const std::string folder_name = shown_file_name(tape_name, "Imported tape");
  unsigned folder_number = 1;
  auto tape_folder = make_tape_folder(base, folder_name, folder_number);
  if (!tape_folder) return std::unexpected(tape_folder.error());
  // Names the new folder until the tape file does (or the import fails).
  auto note = ImportNote::begin(*tape_folder);

  CopiedMembers copies;
  auto side_a = import_package_side(tracks, work->path(), *tape_folder, copies);
  if (!side_a) return std::unexpected(side_a.error());
  auto side_b = import_package_side(tracks_b, work->path(), *tape_folder, copies);
  if (!side_b) return std::unexpected(side_b.error());
  work->remove();
  if (side_a->empty() && side_b->empty()) {
    fs::remove(*tape_folder, ec);  // still empty: nothing of this import stays behind
    return std::unexpected(std::string("no audio inside this .cass"));
  }

  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  Cassette cassette{folder_number > 1 ? tape_name + " (" + std::to_string(folder_number) + ")" : tape_name,
                    std::move(*side_a),
                    std::move(*side_b),
                    manifest_length(*manifest),
                    text_member(*manifest, "color").value_or(""),
                    text_member(*manifest, "design").value_or("")};
  for (unsigned copy = 2;; ++copy) {
    const fs::path path = cassette_path_in(*folder, cassette.name);
    if (!path_taken(path)) {
      auto written = with_tape_lock(path, [&] { return write_cassette_at(path, cassette, platform::Existing::Keep); });
      if (written) return cassette.name;
      if (!platform::is_already_exists(written.error())) return std::unexpected(written.error());
    }
    cassette.name = tape_name + " (" + std::to_string(copy) + ")";
  }
}

}  // namespace spindrel::library
