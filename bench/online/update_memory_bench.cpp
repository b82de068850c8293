// Memory of an installer download and its signature check: download_installer
// against a local site serving a large signed installer (set up by run.sh),
// with the process's resident memory sampled every millisecond.
//
//   spindrel-update-memory-bench BASE URL PUBLIC_KEY
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "online/update.h"

namespace {

// Resident memory in kB: all of it, and the anonymous part (what the process
// holds itself, as opposed to file pages the page cache holds anyway).
struct Resident {
  long total = 0, anonymous = 0, high_water = 0;
};

Resident resident() {
  Resident r;
  std::ifstream in("/proc/self/status");
  std::string line;
  auto value = [&](const char* key, long& out) {
    if (line.starts_with(key)) out = std::stol(line.substr(std::char_traits<char>::length(key)));
  };
  while (std::getline(in, line)) {
    value("VmRSS:", r.total);
    value("RssAnon:", r.anonymous);
    value("VmHWM:", r.high_water);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE URL PUBLIC_KEY\n", argv[0]);
    return 2;
  }
  spindrel::online::UpdateSite site{argv[1], argv[3]};
  const Resident usual = resident();
  std::atomic<bool> done{false};
  Resident peak = usual;
  std::thread sampler([&] {
    while (!done) {
      Resident now = resident();
      peak.total = std::max(peak.total, now.total);
      peak.anonymous = std::max(peak.anonymous, now.anonymous);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto started = std::chrono::steady_clock::now();
  auto result = spindrel::online::download_installer(site, argv[2]);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  done = true;
  sampler.join();
  const Resident end = resident();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("download and check: %.1f s\n", took);
  std::printf("resident before: %.1f MB (anonymous %.1f MB)\n", usual.total / 1024.0, usual.anonymous / 1024.0);
  std::printf("peak resident:   %.1f MB, +%.1f MB (sampled)\n", peak.total / 1024.0,
              (peak.total - usual.total) / 1024.0);
  std::printf("peak anonymous:  %.1f MB, +%.1f MB (sampled)\n", peak.anonymous / 1024.0,
              (peak.anonymous - usual.anonymous) / 1024.0);
  std::printf("high-water mark: %.1f MB, +%.1f MB\n", end.high_water / 1024.0,
              (end.high_water - usual.total) / 1024.0);
  return 0;
}
