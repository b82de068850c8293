#pragma once
// Track records remembered by file. A path probed again gives the record of
// its last probe while the file is unchanged: the same file (device and
// inode) with the same size, modification and change times. An empty file is
// never probed: it gets the record of a file nothing can be read from. Many
// paths at once are probed on several threads. Every call is thread-safe.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/metadata.h"
#include "model/player_status.h"

namespace spindrel {

using TrackProbe = std::function<TrackInfo(const std::filesystem::path&)>;

// The record of a file nothing can be read from: size 0, titled after its name.
TrackInfo name_only_track(const std::filesystem::path& path);

class ProbeCache {
 public:
  // Far more tracks than a large collection holds; an entry costs a few hundred bytes.
  static constexpr std::size_t DEFAULT_CAPACITY = 200'000;

  explicit ProbeCache(TrackProbe probe = read_track_info, std::size_t capacity = DEFAULT_CAPACITY);

  TrackInfo track(const std::filesystem::path& path);
  TrackInfo track(const std::string& path);
  // One record per path, in order. A path named several times is looked up
  // once; the lookups and probes run in parallel.
  std::vector<TrackInfo> tracks(const std::vector<std::string>& paths);
  // The record of the path's last probe, without looking at the file.
  std::optional<TrackInfo> last_known(const std::string& path) const;
  // The file has played to its end, which lay at `secs`: its record says so
  // from now on, whatever the file's header estimated, until the file changes.
  void settle_length(const std::string& path, double secs);
  // That length, when the path's record holds one.
  std::optional<double> played_length(const std::string& path) const;
  // How many files it has probed (not answered from what it holds).
  std::uint64_t probes() const { return probes_.load(); }

  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    std::uint32_t mode = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  struct Entry {
    std::string path;
    Stamp stamp;
    TrackInfo track;
    bool played = false;  // track.duration is what a play to the end found
  };

  TrackProbe probe_;
  std::size_t capacity_;
  std::atomic<std::uint64_t> probes_{0};
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // the most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_path_;
};

// The program's cache, over read_track_info; never destroyed.
ProbeCache& probe_cache();

}  // namespace spindrel
