#include "audio/probe_cache.h"

#include <sys/stat.h>

#include <cmath>
#include <string_view>

#include "audio/metadata.h"
#include "platform/parallel.h"

namespace spindrel {

namespace {

// Links followed, as the probe follows them.
std::optional<ProbeCache::Stamp> stamp_of(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return ProbeCache::Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                           st.st_ctim.tv_sec, st.st_ctim.tv_nsec, static_cast<std::uint32_t>(st.st_mode)};
}

}  // namespace

TrackInfo name_only_track(const std::filesystem::path& path) {
  TrackInfo t;
  t.path = path_text_lossy(path);
  NameFallback name = title_from_file_name(path, false);
  t.title = std::move(name.title);
  t.artist = std::move(name.artist);
  return t;
}

ProbeCache::ProbeCache(TrackProbe probe, std::size_t capacity) : probe_(std::move(probe)), capacity_(capacity) {}

TrackInfo ProbeCache::track(const std::filesystem::path& path) { return track(path.native()); }

// A path's text is enough to find its record; a path object is made only for a probe.
TrackInfo ProbeCache::track(const std::string& key) {
  // Taken before the probe: a file that changes while it is read does not
  // match it afterwards, so it is probed again next time.
  const std::optional<Stamp> stamp = stamp_of(key.c_str());
  // Nothing can be read from an empty file, and the probe's last duration
  // fallback would start an ffprobe for it.
  if (stamp && S_ISREG(stamp->mode) && stamp->size == 0) return name_only_track(key);
  if (stamp) {
    std::lock_guard lock(mutex_);
    auto found = by_path_.find(key);
    if (found != by_path_.end() && found->second->stamp == *stamp) {
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->track;
    }
  }
  const std::filesystem::path path(key);
  ++probes_;
  TrackInfo track = probe_(path);
  // A path that names nothing is cheap to probe and is not kept.
  if (!stamp || capacity_ == 0) return track;
  std::lock_guard lock(mutex_);
  auto found = by_path_.find(key);
  if (found != by_path_.end()) {
    found->second->stamp = *stamp;
    found->second->track = track;
    found->second->played = false;
    recent_.splice(recent_.begin(), recent_, found->second);
    return track;
  }
  recent_.push_front(Entry{key, *stamp, track});
  by_path_.emplace(key, recent_.begin());
  if (recent_.size() > capacity_) {
    by_path_.erase(recent_.back().path);
    recent_.pop_back();
  }
  return track;
}

std::vector<TrackInfo> ProbeCache::tracks(const std::vector<std::string>& paths) {
  std::unordered_map<std::string_view, std::size_t> slot_of;
  std::vector<std::size_t> slots;
  std::vector<const std::string*> distinct;
  slots.reserve(paths.size());
  for (const std::string& path : paths) {
    auto [it, added] = slot_of.emplace(path, distinct.size());
    if (added) distinct.push_back(&path);
    slots.push_back(it->second);
  }
  std::vector<TrackInfo> found(distinct.size());
  platform::run_in_parallel(distinct.size(), [&](std::size_t i) {
    try {
      found[i] = track(*distinct[i]);
    } catch (...) {
      found[i] = name_only_track(*distinct[i]);
    }
  });
  if (distinct.size() == paths.size()) return found;
  std::vector<TrackInfo> result;
  result.reserve(paths.size());
  for (std::size_t slot : slots) result.push_back(found[slot]);
  return result;
}

std::optional<TrackInfo> ProbeCache::last_known(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = by_path_.find(path);
  if (found == by_path_.end()) return std::nullopt;
  return found->second->track;
}

void ProbeCache::settle_length(const std::string& path, double secs) {
  if (!(secs > 0) || !std::isfinite(secs)) return;
  // The file is not looked at (it may sit on a share that stopped
  // answering): one that changed since its probe no longer matches the
  // record's stamp, so its next lookup probes it afresh.
  std::lock_guard lock(mutex_);
  auto found = by_path_.find(path);
  if (found == by_path_.end()) return;
  found->second->track.duration = secs;
  found->second->played = true;
}

std::optional<double> ProbeCache::played_length(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = by_path_.find(path);
  if (found == by_path_.end() || !found->second->played) return std::nullopt;
  return found->second->track.duration;
}

ProbeCache& probe_cache() {
  static ProbeCache* cache = new ProbeCache();
  return *cache;
}

}  // namespace spindrel
