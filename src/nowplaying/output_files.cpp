#include "nowplaying/output_files.h"

#include <system_error>

#include "nowplaying/record.h"
#include "platform/files.h"

namespace spindrel {

void write_file_atomic(WriteCache& cache, const std::filesystem::path& path, std::string_view bytes) {
  std::uint64_t hash = fnv1a64(bytes);
  auto key = path.string();
  if (auto it = cache.find(key); it != cache.end() && it->second == hash) return;
  // Rewritten on every track change, and of no worth after a crash: no fsync.
  const platform::WriteRules rules{.mode = platform::creation_mode(0644), .sync = false, .follow_links = false};
  if (!platform::write_file_atomically(path, bytes, rules)) {
    // A rename cannot replace a folder: an empty one standing at the name goes.
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)) ||
        !std::filesystem::remove(path, ec) || !platform::write_file_atomically(path, bytes, rules))
      return;
  }
  cache[key] = hash;
}

}  // namespace spindrel
