#pragma once
// An in-place save (the folder takes no new files, so the edited copy is
// written back over the file itself) is not atomic: killed half-way, it
// would leave a file that is neither the old nor the new one. The edited copy
// is therefore kept in the program's cache folder with a note naming the
// file it goes over; a save cut short is finished from there at the next start.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace spindrel {

class InPlaceCopy {
 public:
  // An empty copy in the cache folder, locked while this object lives so
  // that another copy of the program starting meanwhile leaves it alone.
  static std::expected<InPlaceCopy, std::string> make();

  InPlaceCopy(InPlaceCopy&& other) noexcept;
  InPlaceCopy& operator=(InPlaceCopy&&) = delete;
  // Removes the note first, then the copy, unless keep_for_next_start was called.
  ~InPlaceCopy();

  int fd() const { return fd_.get(); }

  // The copy is complete and flushed: writes the note that it is about to go
  // over `target` (whose state before the save is `before`).
  std::expected<void, std::string> commit(const std::filesystem::path& target, const struct stat& before,
                                          off_t new_size);

  // The write-back failed half-way: the note and the copy stay, and the next
  // start finishes the save.
  void keep_for_next_start() { keep_ = true; }

 private:
  InPlaceCopy(std::filesystem::path path, platform::OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::OwnedFd fd_;
  bool committed_ = false;
  bool keep_ = false;
};

// The cache folder's notes of in-place saves whose writer is gone: each file
// still in the state the save left it in (same file, its old or new size) is
// written over from its copy; then the note and the copy are removed. Saves
// another running copy of the program holds are left alone.
void finish_interrupted_saves();

}  // namespace spindrel
