// Silence inserted into a radio stream's sound: SECONDS of a stream played
// through SDL's disk output while its reader copies small chunks into the
// ring as fast as it can. Prints the frames of digital silence found between
// the first and the last frame of sound, and in how many holes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/audio_output.h"
#include "audio/source/playback_source.h"

using namespace spindrel;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  char dir_template[] = "/tmp/spindrel-silence-XXXXXX";
  if (!::mkdtemp(dir_template)) return 1;
  const std::filesystem::path file = std::filesystem::path(dir_template) / "device.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  auto output = open_sdl_output();
  if (!output) {
    std::fprintf(stderr, "no disk output: %s\n", output.error().c_str());
    return 1;
  }
  auto sink = (*output)->create_sink();
  if (!sink) return 1;
  EqTap tap{std::make_shared<SharedEq>(), std::make_shared<std::atomic<std::uint64_t>>(0),
            std::make_shared<VizRing>()};
  auto stream = std::make_shared<RadioStream>();
  auto ring = stream->ring;
  push_ring_samples(*ring, std::vector<float>(PCM_RING_MAX, 0.25f));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const std::vector<float> chunk(64, 0.25f);
    while (!stop.load()) push_ring_samples(*ring, chunk);
  });
  (*sink)->append(new_radio_source(std::move(stream), tap));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  reader.join();
  sink->reset();
  output->reset();

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir_template);
  std::vector<float> s(bytes.size() / sizeof(float));
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
  const std::size_t frames = s.size() / 2;
  auto silent = [&](std::size_t f) { return s[2 * f] == 0.0f && s[2 * f + 1] == 0.0f; };
  std::size_t first = 0, last = frames;
  while (first < frames && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  std::size_t zero = 0, holes = 0;
  for (std::size_t f = first; f < last; ++f) {
    if (!silent(f)) continue;
    ++zero;
    if (f == first || !silent(f - 1)) ++holes;
  }
  std::printf("%.1f s played, %zu frames of inserted silence in %zu holes\n",
              static_cast<double>(last - first) / 44100.0, zero, holes);
  return 0;
}
