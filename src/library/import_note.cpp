/*
 * Keeps a locked note on disk for as long as an import runs and cleans up after imports that never
 * ended. The note's text is the tape folder's path, and its lock tells a running import from a
 * dead one, since the system drops the lock when the process dies. At startup each note whose lock
 * can be taken is removed, and its folder too unless a tape lists a track inside it.
 */
#include "library/import_note.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/package.h"
#include "library/store.h"
#include "platform/folders.h"

namespace spindrel::library {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOTE_PREFIX = "import-";

std::optional<fs::path> notes_dir() {
  auto cache = platform::app_cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "unfinished-imports";
}

// Never waits for another holder: a held lock gives false at once, and only an interrupted call is
// retried.
bool lock_now(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

std::optional<ImportNote> ImportNote::begin(const fs::path& tape_folder) {
  auto dir = notes_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  std::string name = (*dir / (std::string(NOTE_PREFIX) + "XXXXXX")).string();
  platform::OwnedFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const std::string text = tape_folder.string();
  // A short write counts as failure, because a cut-off path could name a different folder at
  // cleanup.
  if (!lock_now(fd.get()) || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  return ImportNote(fs::path(name), std::move(fd));
}

ImportNote::ImportNote(ImportNote&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  // A moved-from path may keep its text, and the old object's destructor would then unlink the
  // note while the import still runs.
  other.path_.clear();
}

ImportNote::~ImportNote() {
  // The note is unlinked before the member descriptor closes, so its lock is held until the name
  // is gone.
  if (!path_.empty()) ::unlink(path_.c_str());
}

void remove_abandoned_imports(const AppHandle& app) {
  auto dir = notes_dir();
  if (!dir) return;
  // Names are collected first, so the directory is not changed while it is being iterated.
  std::vector<fs::path> notes;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(NOTE_PREFIX)) notes.push_back(it->path());
  if (notes.empty()) return;
  std::optional<std::vector<Cassette>> tapes;
  for (const fs::path& note : notes) {
    platform::OwnedFd fd(::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || !lock_now(fd.get())) continue;  // an import still running
    auto folder = platform::read_file(note);
    ::unlink(note.c_str());
    // Only a folder the importer makes: one of its own under the tapes folder.
    if (!folder || folder->find("/" + std::string(TAPES_FOLDER) + "/") == std::string::npos) continue;
    // The tapes are read at most once, and only when a note needs them.
    if (!tapes) tapes = list_all_cassettes(app);
    bool named = false;
    for (const Cassette& tape : *tapes)
      for (const auto* side : {&tape.tracks, &tape.tracks_b})
        for (const std::string& track : *side) named = named || inside(track, *folder);
    if (named) continue;
    fs::remove_all(*folder, ec);
    std::fprintf(stderr, "spindrel: removed %s, left by an import that did not finish\n", folder->c_str());
  }
}

}  // namespace spindrel::library
