#include "library/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "library/import_note.h"
#include "library/package.h"
#include "platform/app_handle.h"
#include "platform/files.h"

namespace spindrel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TAPE_SUFFIX = ".json";
constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr std::size_t TEMP_SUFFIX = std::string_view(".tmp-XXXXXX").size();

// The tape file a hidden name belongs to, when the name is one the writer
// or the lock of that tape file gives.
enum class Kind { Temporary, Lock };
struct Leftover {
  Kind kind;
  fs::path tape;
};

std::optional<Leftover> leftover_of(const fs::path& folder, const std::string& name) {
  if (!name.starts_with('.')) return std::nullopt;
  if (name.ends_with(std::string(TAPE_SUFFIX) + std::string(LOCK_SUFFIX))) {
    fs::path tape = folder / name.substr(1, name.size() - 1 - LOCK_SUFFIX.size());
    if (platform::lock_file_for(tape).filename() == name) return Leftover{Kind::Lock, tape};
  }
  if (name.size() > 1 + TEMP_SUFFIX) {
    fs::path tape = folder / name.substr(1, name.size() - 1 - TEMP_SUFFIX);
    if (tape.filename().native().ends_with(TAPE_SUFFIX) && platform::is_temp_name_for(tape, name))
      return Leftover{Kind::Temporary, tape};
  }
  return std::nullopt;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void remove_leftovers(const AppHandle& app) {
  platform::remove_abandoned_work_folders(EXPORT_WORK_PREFIX);
  platform::remove_abandoned_work_folders(IMPORT_WORK_PREFIX);
  remove_abandoned_imports(app);

  auto data = app.app_data_dir();
  if (!data) return;
  const fs::path folder = *data / "cassettes";  // looked into, never made here
  std::vector<std::pair<fs::path, Leftover>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto leftover = leftover_of(folder, it->path().filename().string())) found.emplace_back(it->path(), *leftover);

  for (const auto& [path, leftover] : found) {
    if (!is_plain_file(path)) continue;
    // Every writer of a tape file holds its lock while a temporary name of
    // it exists; a lock file no one holds goes as soon as it is let go.
    auto unused = platform::FileLock::try_acquire(platform::lock_file_for(leftover.tape));
    if (unused && leftover.kind == Kind::Temporary) ::unlink(path.c_str());
  }
}

}  // namespace spindrel::library
