// A radio stream played through SDL's disk output while its reader copies
// small chunks in as fast as it can: what reaches the device has no hole of
// silence, however often the reader is in the middle of a copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio/output/audio_output.h"
#include "audio/source/playback_source.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;

// Frames of digital silence between the first and the last frame of sound.
std::size_t silent_frames_inside(const std::vector<float>& samples) {
  const std::size_t frames = samples.size() / 2;
  auto silent = [&](std::size_t f) { return samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f; };
  std::size_t first = 0, last = frames;
  while (first < frames && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  std::size_t n = 0;
  for (std::size_t f = first; f < last; ++f) n += silent(f);
  return n;
}

TEST(RadioOnDiskOutput, AReaderCopyingSmallChunksAsFastAsItCanCausesNoSilence) {
  testing::TempHome home;
  const auto file = home.path() / "device.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  auto output = open_sdl_output();
  ASSERT_TRUE(output) << output.error();
  ASSERT_EQ((*output)->format().channels, 2u);
  auto sink = (*output)->create_sink();
  ASSERT_TRUE(sink) << sink.error();

  EqTap tap{std::make_shared<SharedEq>(), std::make_shared<std::atomic<std::uint64_t>>(0),
            std::make_shared<VizRing>()};
  auto stream = std::make_shared<RadioStream>();
  auto ring = stream->ring;
  // A steady level that never reads as silence; the ring is always full, so
  // nothing the device hears can be an under-run.
  push_ring_samples(*ring, std::vector<float>(PCM_RING_MAX, 0.25f));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const std::vector<float> chunk(64, 0.25f);
    while (!stop.load()) push_ring_samples(*ring, chunk);
  });
  (*sink)->append(new_radio_source(std::move(stream), tap));
  std::this_thread::sleep_for(20s);
  stop = true;
  reader.join();
  sink->reset();
  output->reset();

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  ASSERT_GT(samples.size(), 2u * 44100 * 5) << "the device played less than 5 s in 20 s";
  EXPECT_EQ(silent_frames_inside(samples), 0u);
}

}  // namespace
}  // namespace spindrel
