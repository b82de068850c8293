/*
 * Checks the equaliser's filter coefficients against reference numbers, then reads whole playback
 * sources through a rig holding the shared settings, a change counter and the ring of tapped
 * samples. A settings change is stored under its mutex and then announced by raising the counter;
 * the source follows it on its next read. Expected samples come from arithmetic on the input, a
 * one-sample reference filter or a second read of the same signal.
 */
#include <gtest/gtest.h>

#include "audio/source/equaliser.h"
#include "audio/source/playback_source.h"
#include "audio_fixtures.h"

namespace spindrel {
namespace {

using testing::sine_wav;

TEST(Equaliser, OneKilohertzAtTwelveDecibelsGivesTheReferenceCoefficients) {
  BiquadCoeffs c = band_coeffs(1000, 12, 44100);
  EXPECT_NEAR(c.b0, 1.07389, 5e-5);
  // A peaking filter has equal middle terms, so b1 matches a1. Likewise b0 + b2 equals 1 + a2:
  // 1.07389 + 0.87654 = 1.95043.
  EXPECT_NEAR(c.b1, -1.93066, 5e-5);
  EXPECT_NEAR(c.a1, -1.93066, 5e-5);
  EXPECT_NEAR(c.b2, 0.87654, 5e-5);
  EXPECT_NEAR(c.a2, 0.95043, 5e-5);
  std::array<float, 10> gains{};
  // Index 5 is the 1000 Hz band. The other nine have 0 dB and must stay identity.
  gains[5] = 12;
  EqCoeffs all = eq_coeffs(gains, 44100);
  for (std::size_t k = 0; k < 10; ++k)
    if (k != 5) { EXPECT_EQ(all[k], BiquadCoeffs{}) << k; }
}

TEST(Equaliser, BandsAboveTheirLimitOrWithTinyGainsStayIdentity) {
  // The inactive cases lie at or above half the sampling rate (16000 of 32000, 4000 and 8000 of
  // 8000) or have a gain of 0.005 dB. A gain of 0.01 of either sign already filters.
  struct Case { float freq, gain, rate; bool active; };
  for (Case c : std::initializer_list<Case>{
           {16000, 12, 32000, false}, {16000, 12, 44100, true}, {4000, 6, 8000, false}, {8000, 6, 8000, false},
           {2000, 6, 8000, true}, {1000, 0.005f, 44100, false}, {1000, 0.01f, 44100, true},
           {1000, -0.01f, 44100, true}, {31, -12, 44100, true}}) {
    EXPECT_EQ(band_coeffs(c.freq, c.gain, c.rate) != BiquadCoeffs{}, c.active)
        << c.freq << " Hz " << c.gain << " dB at " << c.rate;
  }
}

// A source over WAV bytes, with its own shared state.
struct SourceRig {
  std::shared_ptr<SharedEq> eq = std::make_shared<SharedEq>();
  std::shared_ptr<std::atomic<std::uint64_t>> gen = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<VizRing> ring = std::make_shared<VizRing>();
  // Declared last because members are initialised in order and the tap is built from the three
  // above.
  EqTap tap{eq, gen, ring};

  std::unique_ptr<PlaybackSource> file(std::vector<std::uint8_t> wav) {
    auto d = Decoder::open_memory(std::move(wav));
    EXPECT_TRUE(d.has_value()) << d.error();
    auto s = new_file_source(std::move(*d), tap);
    s->set_patient(true);  // read on the test's own clock: every read waits for the decoder
    return s;
  }
  void set(std::array<float, 10> gains, bool on) {
    {
      std::lock_guard lock(eq->mutex);
      eq->params = EqParams{gains, on};
    }
    // Raised after the parameters are stored. The other way round, a source could note the new
    // count while still reading the old curve.
    gen->fetch_add(1);
  }
  std::vector<float> read(PlaybackSource& s, std::size_t n) {
    std::vector<float> out(n);
    // Shrunk to what was delivered, so callers see the end of a source as a short or empty result.
    out.resize(s.read(out.data(), n));
    return out;
  }
};

TEST(PlaybackSource, WithTheEqualiserOffSamplesComeOutAsTheirValueOver32768) {
  SourceRig rig;
  std::vector<std::int16_t> values = {0, 1, -1, 32767, -32768, 12345};
  auto src = rig.file(testing::wav_bytes(44100, 1, values.size(), [&](std::size_t f, unsigned) { return values[f]; }));
  auto out = rig.read(*src, values.size());
  ASSERT_EQ(out.size(), values.size());
  // Dividing a 16-bit value by a power of two is exact in float, so no tolerance is needed. -32768
  // gives exactly -1.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(out[i], values[i] / 32768.0f);
}

TEST(PlaybackSource, AOneKilohertzSineSettlesTwelveDecibelsLouder) {
  SourceRig rig;
  std::array<float, 10> gains{};
  gains[5] = 12;
  rig.set(gains, true);
  auto src = rig.file(sine_wav(1000, 0.2, 1.0, 44100, 1));
  auto out = rig.read(*src, 44100);
  float peak = 0;
  // The first half second is skipped while the filter settles. 12 dB is a factor of 10^(12/20) =
  // 3.98, so 0.2 becomes 0.796.
  for (std::size_t i = 22050; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, 0.796, 0.005);
}

TEST(PlaybackSource, CurveChangesApplyAtTheNextSampleAndKeepTheFilterMemory) {
  SourceRig rig;
  auto src = rig.file(sine_wav(1000, 0.2, 0.1, 44100, 1));
  auto plain = rig.read(*src, 100);
  EXPECT_FALSE(src->eq_enabled());
  std::array<float, 10> gains{};
  gains[5] = 12;
  rig.set(gains, true);
  auto shaped = rig.read(*src, 100);
  EXPECT_TRUE(src->eq_enabled());
  EXPECT_EQ(src->coeffs()[5], band_coeffs(1000, 12, 44100));

  // Off and on again: the second run continues from the memory left by the first.
  SourceRig a, b;
  auto one = a.file(sine_wav(1000, 0.2, 0.1, 44100, 1));
  auto two = b.file(sine_wav(1000, 0.2, 0.1, 44100, 1));
  a.set(gains, true);
  b.set(gains, true);
  a.read(*one, 50);
  b.read(*two, 50);
  b.set(gains, false);
  b.read(*two, 10);  // unfiltered, memory untouched
  b.set(gains, true);
  a.set(gains, false);
  a.read(*one, 10);
  a.set(gains, true);
  // Each source has had 50 filtered and 10 unfiltered samples, so samples 60 to 79 must agree
  // exactly.
  EXPECT_EQ(a.read(*one, 20), b.read(*two, 20));
}

TEST(PlaybackSource, WithEveryGainBelowTheThresholdTheSignalOnlyGetsClamped) {
  SourceRig rig;
  auto stream = std::make_shared<RadioStream>();
  stream->ring->samples.assign(std::vector<float>{1.5f, -2.0f, 0.25f, -0.25f});
  // Marked finished so that reading 8 returns the 4 samples held, without silence added.
  stream->finished->store(true);
  auto src = new_radio_source(stream, rig.tap);
  std::array<float, 10> tiny;
  tiny.fill(0.005f);
  rig.set(tiny, true);
  EXPECT_EQ(rig.read(*src, 8), (std::vector<float>{1.0f, -1.0f, 0.25f, -0.25f}));

  SourceRig off;
  auto raw = std::make_shared<RadioStream>();
  raw->ring->samples.assign(std::vector<float>{1.5f, -2.0f});
  // The equaliser is off in this rig, and then 1.5 and -2.0 pass unclamped.
  auto src2 = new_radio_source(raw, off.tap);
  // A running stream with an empty ring plays silence; once finished, it ends.
  EXPECT_EQ(off.read(*src2, 4), (std::vector<float>{1.5f, -2.0f, 0.0f, 0.0f}));
  raw->finished->store(true);
  EXPECT_TRUE(off.read(*src2, 4).empty());
}

TEST(PlaybackSource, EveryChannelLayoutMatchesTheOneSampleReference) {
  std::array<float, 10> gains = {4, -3, 2, 5, -2, 6, -4, 3, -5, 2};
  EqCoeffs c = eq_coeffs(gains, 44100);
  for (unsigned channels : {1u, 2u, 3u, 6u}) {
    SourceRig rig;
    rig.set(gains, true);
    std::uint32_t seed = 12345;
    auto wav = testing::wav_bytes(44100, channels, 5000, [&](std::size_t, unsigned) {
      // A fixed seed repeats the same noise on each run. The shift leaves 12 bits, 0 to 4095,
      // about an eighth of full scale.
      seed = seed * 1664525 + 1013904223;
      return static_cast<std::int16_t>(seed >> 20);
    });
    auto src = rig.file(wav);
    // Reads of odd sizes start and end inside frames.
    std::vector<float> out;
    // The sizes add up to 45460, enough for the largest case of 5000 * 6 = 30000 samples; reads
    // past the end come back short or empty.
    for (std::size_t n : {7u, 1024u, 333u, 4096u, 20000u, 20000u}) {
      auto part = rig.read(*src, n);
      out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(out.size(), 5000u * channels);
    // Ten band memories for each channel: interleaved samples must not pass through another
    // channel's filter history.
    std::vector<std::array<BiquadState, 10>> state(channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Samples start after the 44-byte WAV header, low byte first.
      auto raw = static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
      float expected = run_bands(c, state[i % channels], raw / 32768.0f);
      ASSERT_EQ(out[i], expected) << channels << " channels, sample " << i;
    }
  }
}

TEST(PlaybackSource, SeekClearsTheFilterMemory) {
  SourceRig rig;
  std::array<float, 10> gains{};
  gains[5] = 12;
  rig.set(gains, true);
  auto src = rig.file(sine_wav(1000, 0.2, 1.0, 44100, 2));
  auto first = rig.read(*src, 200);
  rig.read(*src, 1000);
  // Without the clearing, memory from the 1200 samples already read would alter the start of the
  // second pass.
  ASSERT_TRUE(src->seek(0).has_value());
  EXPECT_EQ(rig.read(*src, 200), first);
}

TEST(PlaybackSource, TapsTheFirstChannelOfEveryFrameInBatches) {
  // More taps than the ring holds, in whole batches of 256; each frame's
  // first sample names the frame (modulo 30000, to fit 16 bits).
  const std::size_t taps = VIZ_RING_CAPACITY + 1280;
  const auto named = [](std::size_t f) { return static_cast<float>(f % 30000) / 32768.0f; };
  for (unsigned channels : {1u, 2u, 6u}) {
    SourceRig rig;
    auto src = rig.file(testing::wav_bytes(44100, channels, taps + 100, [](std::size_t f, unsigned c) {
      // The other channels hold -1, so a tap taken from the wrong channel shows up as a wrong
      // value.
      return static_cast<std::int16_t>(c == 0 ? f % 30000 : -1);
    }));
    // 255 frames are one short of a batch, so nothing reaches the ring until the next frame
    // completes 256.
    rig.read(*src, 255 * channels);
    EXPECT_TRUE(rig.ring->samples.empty()) << channels;
    rig.read(*src, channels);
    ASSERT_EQ(rig.ring->samples.size(), 256u) << channels;
    EXPECT_EQ(rig.ring->samples[255], named(255));
    rig.read(*src, (taps - 256 + 100) * channels);
    // The newest ring's worth of the batches moved so far; the last 100 taps wait for their batch.
    ASSERT_EQ(rig.ring->samples.size(), VIZ_RING_CAPACITY) << channels;
    // The oldest 1280 taps have been pushed out, so the ring starts at frame 1280.
    EXPECT_EQ(rig.ring->samples.front(), named(taps - VIZ_RING_CAPACITY));
    EXPECT_EQ(rig.ring->samples.back(), named(taps - 1));
  }
}

}  // namespace
}  // namespace spindrel
