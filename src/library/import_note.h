#pragma once
// An import copies a package's audio into a new tape folder before the tape
// file that names it exists. A note in the cache folder names that folder
// while the import runs; a run killed meanwhile leaves the note, and the
// next start removes the folder when no tape names anything in it.
#include <filesystem>
#include <optional>

#include "platform/files.h"

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

class ImportNote {
 public:
  // None when the cache folder takes no note: the import goes on without one.
  static std::optional<ImportNote> begin(const std::filesystem::path& tape_folder);
  ImportNote(ImportNote&& other) noexcept;
  ImportNote& operator=(ImportNote&&) = delete;
  ~ImportNote();  // the import has ended, one way or the other

 private:
  ImportNote(std::filesystem::path path, platform::OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::OwnedFd fd_;  // holds the note's lock
};

// The folders of imports whose writer is gone and that no tape names.
void remove_abandoned_imports(const AppHandle& app);

}  // namespace spindrel::library
