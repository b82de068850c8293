/*
 * Keeps the edited copy of an in-place save in the cache folder, so that a save killed while
 * overwriting its target can be completed later. InPlaceCopy::make creates and locks the copy,
 * commit writes a JSON note beside it, and the destructor removes them unless told to keep them.
 * finish_interrupted_saves passes the copies it finds to finish_one. The lock marks a save still
 * running; the note marks a copy ready to go over its target.
 */
#include "audio/tags/save_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "audio/tags/file_replace.h"
#include "platform/folders.h"

namespace spindrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view COPY_PREFIX = "save-";
constexpr std::string_view NOTE_SUFFIX = ".json";

std::expected<fs::path, std::string> journal_dir() {
  auto cache = platform::app_cache_dir();
  if (!cache) return std::unexpected(cache.error());
  return *cache / "unfinished-saves";
}

fs::path note_of(const fs::path& copy) { return fs::path(copy.native() + std::string(NOTE_SUFFIX)); }

// Does not wait: a copy locked through another open gives false at once. The kernel drops the lock
// when the process holding it dies, so a killed save does not block finish_one.
bool lock_now(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void finish_one(const fs::path& copy_path) {
  platform::OwnedFd copy(::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (copy.get() < 0 || !lock_now(copy.get())) return;  // a running save holds it
  const fs::path note_path = note_of(copy_path);
  auto text = platform::read_file(note_path);
  auto done = [&] {
    ::unlink(note_path.c_str());
    ::unlink(copy_path.c_str());
  };
  if (!text) return done();  // killed before the copy was complete: the file was never touched
  // Parsing without exceptions gives a discarded value for bad text, which is_object rejects. A
  // missing key reads as null and so fails its check or comparison.
  nlohmann::json note = nlohmann::json::parse(*text, nullptr, false);
  if (!note.is_object() || !note["target"].is_string()) return done();
  const fs::path target = note["target"].get<std::string>();
  struct stat copy_st {}, now {};
  const bool copy_whole = ::fstat(copy.get(), &copy_st) == 0 && note["new_size"] == copy_st.st_size;
  platform::OwnedFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // The modification time is not compared, as the interrupted write itself changes it. Either size
  // may be right: growing from 5000 to 5200 bytes, the file measures 5200 while its old bytes are
  // overwritten; shrinking to 4800, it stays at 5000 until the final cut.
  const bool same = file.get() >= 0 && ::fstat(file.get(), &now) == 0 && S_ISREG(now.st_mode) &&
                    note["dev"] == now.st_dev && note["ino"] == now.st_ino &&
                    (note["old_size"] == now.st_size || note["new_size"] == now.st_size);
  file = platform::OwnedFd();
  if (!copy_whole || !same) {
    std::fprintf(stderr, "spindrel: an interrupted tag save of %s was not finished: the file has changed since\n",
                 target.c_str());
    return done();
  }
  bool touched = false;
  if (auto written = write_copy_over(copy.get(), target, touched); !written) {
    std::fprintf(stderr, "spindrel: finishing the interrupted tag save of %s failed: %s\n", target.c_str(),
                 written.error().c_str());
    return;  // tried again at the next start
  }
  std::fprintf(stderr, "spindrel: finished the interrupted tag save of %s\n", target.c_str());
  done();
}

}  // namespace

std::expected<InPlaceCopy, std::string> InPlaceCopy::make() {
  auto dir = journal_dir();
  if (!dir) return std::unexpected("no cache folder to keep the save's copy in: " + dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("cannot keep the save's copy in " + dir->string() + ": " + ec.message());
  std::string name = (*dir / (std::string(COPY_PREFIX) + "XXXXXX")).string();
  platform::OwnedFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected("cannot keep the save's copy in " + dir->string() + ": " + platform::os_error_text(errno));
  if (!lock_now(fd.get())) {
    int error_number = errno;
    ::unlink(name.c_str());
    return std::unexpected("cannot keep the save's copy: " + platform::os_error_text(error_number));
  }
  return InPlaceCopy(fs::path(name), std::move(fd));
}

// The source's path_ is emptied so that its destructor returns early and does not delete the files
// this object now owns.
InPlaceCopy::InPlaceCopy(InPlaceCopy&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), committed_(other.committed_), keep_(other.keep_) {
  other.path_.clear();
}

InPlaceCopy::~InPlaceCopy() {
  if (path_.empty() || keep_) return;
  // The note goes first: a copy without one is cleaned up at the next start, while a note without
  // its copy would not be found, as finish_interrupted_saves looks for copies.
  if (committed_) ::unlink(note_of(path_).c_str());
  ::unlink(path_.c_str());
}

std::expected<void, std::string> InPlaceCopy::commit(const fs::path& target, const struct stat& before,
                                                     off_t new_size) {
  nlohmann::json note = {{"target", target.string()}, {"dev", before.st_dev},    {"ino", before.st_ino},
                         {"old_size", before.st_size}, {"new_size", new_size}};
  platform::WriteRules rules;
  rules.mode = 0600;
  auto written = platform::write_file_atomically(
      note_of(path_), note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), rules);
  if (!written) return std::unexpected("cannot keep the save's note: " + written.error());
  committed_ = true;
  return {};
}

void finish_interrupted_saves() {
  auto dir = journal_dir();
  if (!dir) return;
  std::error_code ec;
  std::vector<fs::path> copies;
  for (fs::directory_iterator it(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A copy's name has 11 characters, the prefix's five and the six filled in by mkostemp; a
    // note's name is five longer and is skipped.
    if (name.starts_with(COPY_PREFIX) && name.size() == COPY_PREFIX.size() + 6) copies.push_back(it->path());
  }
  // Worked through after the listing ends, because finish_one removes entries from the same
  // folder.
  for (const auto& copy : copies) finish_one(copy);
}

}  // namespace spindrel
