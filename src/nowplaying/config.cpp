#include "nowplaying/config.h"

#include <mutex>
#include <shared_mutex>

namespace spindrel {

namespace {

struct RunningConfig {
  std::shared_mutex lock;
  Config cfg = default_now_playing_config();
};

// Read by the detached writer thread until the process ends, so never freed.
RunningConfig& running() {
  static auto* instance = new RunningConfig;
  return *instance;
}

}  // namespace

Config default_now_playing_config() { return Config{}; }

void store_now_playing_config(Config cfg) {
  auto& r = running();
  std::unique_lock lock(r.lock);
  r.cfg = std::move(cfg);
}

Config running_now_playing_config() {
  auto& r = running();
  std::shared_lock lock(r.lock);
  return r.cfg;
}

}  // namespace spindrel
