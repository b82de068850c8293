/*
 * Checks the reduction of recent audio samples to 60 wave points and 14 spectrum bands. The
 * helpers build rings with known content, which analyse_viz reduces with an FftPlan that the
 * caller keeps and may reuse. compute_viz does the same for the ring in the application state,
 * after leaving out the samples that the output has taken but not yet played. Under 64 samples
 * there is no result at all, and under 512 the spectrum is all zeros.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/visualiser.h"

namespace spindrel {
namespace {

// A full-size ring holding `samples`, oldest first.
SampleRing ring_of(const std::vector<float>& samples) {
  SampleRing ring(VIZ_RING_CAPACITY);
  ring.push(samples);
  return ring;
}

// Each sample's value is its own index, so a wave point tells which sample it was taken from.
SampleRing ramp(std::size_t n) {
  std::vector<float> d;
  for (std::size_t i = 0; i < n; ++i) d.push_back(static_cast<float>(i));
  return ring_of(d);
}

SampleRing sine(double cycles_per_sample, double amplitude, std::size_t n = 2048) {
  std::vector<float> d;
  for (std::size_t i = 0; i < n; ++i) d.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * cycles_per_sample * i)));
  return ring_of(d);
}

TEST(Visualiser, WaveAndSpectrumFollowTheRingLength) {
  FftPlan plan;
  struct Case { std::size_t n; std::size_t wave, spectrum; float first, second; };
  // The wave covers the last 240 samples, or all when there are fewer, in 60 whole steps. With 511
  // it starts at 511 - 240 = 271 and steps by 4; with 239 it starts at 0 and steps by 239 / 60 =
  // 3.
  for (Case c : std::initializer_list<Case>{{0, 0, 0, 0, 0}, {63, 0, 0, 0, 0}, {64, 60, 14, 0, 1}, {239, 60, 14, 0, 3},
                                            {511, 60, 14, 271, 275}, {2048, 60, 14, 1808, 1812}}) {
    VizData v = analyse_viz(ramp(c.n), plan);
    ASSERT_EQ(v.wave.size(), c.wave) << c.n;
    ASSERT_EQ(v.spectrum.size(), c.spectrum) << c.n;
    if (c.wave) {
      EXPECT_EQ(v.wave[0], c.first) << c.n;
      EXPECT_EQ(v.wave[1], c.second) << c.n;
    }
    if (c.n < 512) {
      for (float s : v.spectrum) EXPECT_EQ(s, 0.0f);
    }
  }
}

TEST(Visualiser, SilenceGivesAZeroSpectrum) {
  FftPlan plan;
  VizData v = analyse_viz(ring_of(std::vector<float>(512, 0.0f)), plan);
  // The comparison also fails on NaN, which dividing by a zero level would give.
  EXPECT_EQ(v.spectrum, std::vector<float>(14, 0.0f));
  EXPECT_EQ(v.wave, std::vector<float>(60, 0.0f));
}

TEST(Visualiser, ASineLandsInItsBandWhateverItsLevel) {
  FftPlan plan;
  // 20 cycles in 512 samples fall exactly on one FFT bin, which keeps the neighbouring bands near
  // zero.
  VizData v = analyse_viz(sine(20.0 / 512, 0.5), plan);
  ASSERT_EQ(v.spectrum.size(), 14u);
  EXPECT_NEAR(v.spectrum[7], 0.47, 0.02);
  for (std::size_t l = 0; l < 14; ++l)
    if (l != 7) { EXPECT_LT(v.spectrum[l], 0.01f) << l; }
  VizData louder = analyse_viz(sine(20.0 / 512, 1.0), plan);
  for (std::size_t l = 0; l < 14; ++l) {
    EXPECT_NEAR(louder.spectrum[l], v.spectrum[l], 1e-4) << l;
    EXPECT_LE(louder.spectrum[l], 1.0f);
  }
}

TEST(Visualiser, ComputeVizReadsTheSharedRing) {
  auto [state, handles] = make_app_state();
  state.viz_ring->samples = sine(20.0 / 512, 0.5);
  VizData v = compute_viz(state);
  EXPECT_EQ(v.wave.size(), 60u);
  EXPECT_GT(v.spectrum.at(7), 0.4f);
}

// The output is ahead of the speaker: the samples it has not played yet are
// left out, so the meters show what is heard (here the tone, not the silence
// the output already took after it).
TEST(Visualiser, ComputeVizShowsWhatIsHeardNotWhatWasTaken) {
  auto [state, handles] = make_app_state();
  std::vector<float> tone(2048), after(17640, 0.0f);  // 0.4 s at 44.1 kHz
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 20.0 / 512 * i));
  state.viz_ring->samples.push(tone);
  state.viz_ring->samples.push(after);
  state.viz_ring->rate = 44100;
  // Seconds, turned into samples with `rate`: 0.4 * 44100 = 17640, exactly the silence pushed
  // after the tone.
  state.viz_ring->unheard = [] { return 0.4; };
  VizData v = compute_viz(state);
  ASSERT_EQ(v.spectrum.size(), 14u);
  EXPECT_GT(v.spectrum[7], 0.4f);
  EXPECT_NE(v.wave, std::vector<float>(60, 0.0f));
  // Nothing heard of a track just started: nothing to show.
  state.viz_ring->samples.assign(after);
  EXPECT_TRUE(compute_viz(state).wave.empty());
}

}  // namespace
}  // namespace spindrel
