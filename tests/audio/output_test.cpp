// Sinks and the mixer over the fake output: pause, seek, volume, position,
// running dry, and conversion to the device's rate and channels.
#include <gtest/gtest.h>

#include <functional>

#include "audio/output/audio_output.h"
#include "audio_fixtures.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;

// A source whose samples are value(frame) on every channel.
class FnSource : public Source {
 public:
  FnSource(unsigned channels, unsigned rate, std::size_t frames, std::function<float(std::size_t)> value)
      : ch_(channels), rate_(rate), frames_(frames), value_(std::move(value)) {}
  std::size_t read(float* out, std::size_t count) override {
    std::size_t n = 0;
    for (; n < count && pos_ < frames_; ++pos_)
      for (unsigned c = 0; c < ch_; ++c) out[n++] = value_(pos_);
    return n;
  }
  unsigned channels() const override { return ch_; }
  unsigned sample_rate() const override { return rate_; }
  std::optional<double> total_duration() const override { return double(frames_) / rate_; }
  std::expected<double, std::string> seek(double secs) override {
    pos_ = static_cast<std::size_t>(secs * rate_);
    return secs;
  }

 private:
  unsigned ch_, rate_;
  std::size_t frames_, pos_ = 0;
  std::function<float(std::size_t)> value_;
};

// Frame index / 100000, so each sample names its frame.
std::unique_ptr<Source> counting(unsigned channels, unsigned rate, std::size_t frames) {
  return std::make_unique<FnSource>(channels, rate, frames, [](std::size_t f) { return f / 100000.0f; });
}

std::unique_ptr<Source> sine(unsigned channels, unsigned rate, double freq) {
  return std::make_unique<FnSource>(channels, rate, rate, [=](std::size_t f) {
    return static_cast<float>(0.5 * std::sin(2 * M_PI * freq * f / rate));
  });
}

TEST(Output, APausedSinkHoldsItsSourceAndSeeksBetweenSamples) {
  FakeOutput out;
  out.capture = true;
  auto sink = *out.create_sink();
  sink->pause();  // before anything is appended
  sink->append(counting(2, 44100, 44100));
  out.advance(100ms);
  EXPECT_EQ(testing::rms(out.captured.data(), out.captured.size()), 0.0);
  EXPECT_EQ(sink->position(), 0.0);
  EXPECT_EQ(sink->len(), 1u);

  ASSERT_TRUE(sink->try_seek(0.5).has_value());
  EXPECT_DOUBLE_EQ(sink->position(), 0.5);
  sink->play();
  out.captured.clear();
  out.advance(10ms);
  ASSERT_GE(out.captured.size(), 2u);
  EXPECT_FLOAT_EQ(out.captured[0], 22050 / 100000.0f);
  EXPECT_NEAR(sink->position(), 0.51, 1e-4);

  sink->set_volume(0.5f);
  out.captured.clear();
  out.advance(1ms);
  EXPECT_FLOAT_EQ(out.captured[0], 0.5f * (22050 + 441) / 100000.0f);

  out.advance(1000ms);
  EXPECT_EQ(sink->len(), 0u);  // run dry
  EXPECT_FALSE(sink->try_seek(0).has_value());
}

// A pause cuts the sound off mid-wave; the return fades in over a few
// milliseconds instead of jumping to full level (a click).
TEST(Output, PlayAfterAPauseFadesIn) {
  FakeOutput out;
  out.capture = true;
  auto sink = *out.create_sink();
  sink->append(std::make_unique<FnSource>(2, 44100, 44100, [](std::size_t) { return 0.5f; }));
  out.advance(10ms);
  EXPECT_FLOAT_EQ(out.captured.back(), 0.5f);
  sink->pause();
  out.advance(10ms);
  out.captured.clear();
  sink->play();
  out.advance(20ms);
  ASSERT_GE(out.captured.size(), 2u * 800);
  EXPECT_LT(out.captured[0], 0.05f);
  for (std::size_t i = 2; i < 2 * 256; i += 2) EXPECT_GE(out.captured[i], out.captured[i - 2]) << i;
  EXPECT_FLOAT_EQ(out.captured[2 * 300], 0.5f);
  EXPECT_FLOAT_EQ(out.captured.back(), 0.5f);
}

TEST(Output, SourcesPlayOneAfterTheOther) {
  FakeOutput out;
  out.capture = true;
  auto sink = *out.create_sink();
  sink->append(counting(2, 44100, 100));
  sink->append(counting(2, 44100, 100));
  out.advance(std::chrono::microseconds(300 * 1'000'000 / 44100 + 1));
  ASSERT_GE(out.captured.size(), 400u);
  EXPECT_FLOAT_EQ(out.captured[198], 99 / 100000.0f);
  EXPECT_FLOAT_EQ(out.captured[200], 0.0f);
  EXPECT_FLOAT_EQ(out.captured[202], 1 / 100000.0f);
  EXPECT_EQ(sink->len(), 0u);
}

TEST(Output, ConvertsRateAndChannelsToTheDevice) {
  struct Case { unsigned channels, rate; };
  for (Case c : {Case{1, 22050}, Case{1, 44100}, Case{2, 48000}, Case{6, 44100}}) {
    FakeOutput out;
    out.capture = true;
    auto sink = *out.create_sink();
    sink->append(sine(c.channels, c.rate, 440));
    out.advance(1200ms);
    EXPECT_EQ(sink->len(), 0u);
    // One second of sound at the device's rate, whatever the source's.
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.captured.size(); ++i)
      if (std::fabs(out.captured[i]) > 1e-4) last = i;
    EXPECT_NEAR(static_cast<double>(last / 2), 44100, 200) << c.channels << "@" << c.rate;
    // Mid-signal, both device channels carry the tone.
    const float* mid = out.captured.data() + 2 * 22050;
    double left = 0, right = 0;
    for (std::size_t i = 0; i < 4410; ++i) {
      left += mid[2 * i] * mid[2 * i];
      right += mid[2 * i + 1] * mid[2 * i + 1];
    }
    left = std::sqrt(left / 4410);
    right = std::sqrt(right / 4410);
    EXPECT_NEAR(left, right, 1e-3) << c.channels << "@" << c.rate;
    if (c.channels <= 2) EXPECT_NEAR(left, 0.5 / std::sqrt(2.0), 0.01) << c.channels << "@" << c.rate;
    else EXPECT_GT(left, 0.1);
  }
}

TEST(Output, SinksMixAndLeaveWhenDropped) {
  FakeOutput out;
  out.capture = true;
  auto a = *out.create_sink();
  auto b = *out.create_sink();
  a->append(counting(2, 44100, 44100));
  b->append(counting(2, 44100, 44100));
  out.advance(1ms);
  EXPECT_FLOAT_EQ(out.captured[2], 2 / 100000.0f);
  b.reset();
  out.captured.clear();
  out.advance(1ms);
  EXPECT_FLOAT_EQ(out.captured[0], 44 / 100000.0f);
  a->stop();
  EXPECT_EQ(a->len(), 0u);
}

// What a device with a buffer of its own is told, as the sound server's output is.
struct RecordingLink : DeviceLink {
  int held = 0;  // the lock's depth
  int changes = 0;
  int drops = 0;
  double unheard = 0;
  float volume = -1;
  void lock() override { ++held; }
  void unlock() override { --held; }
  void changed() override {
    EXPECT_EQ(held, 1) << "told of a change outside the device's lock";
    ++changes;
  }
  void drop_buffered() override {
    EXPECT_EQ(held, 1);
    ++drops;
  }
  double unheard_secs() override { return unheard; }
  void set_volume(float v) override { volume = v; }
};

// The buffered sound is thrown away where the user left it (a seek, a sink
// stopped mid-sound), never where a track simply ran out; what is heard lags
// what was rendered by what the device still holds; the device applies the volume.
TEST(Output, ABufferingDeviceIsCutOffOnlyWhereSoundWasLeft) {
  RecordingLink link;
  auto mixer = std::make_shared<Mixer>(DeviceFormat{});
  mixer->set_link(&link);
  std::vector<float> out(2 * 4410);

  auto sink = mixer->create_sink(mixer);
  sink->set_volume(0.5f);
  EXPECT_EQ(link.volume, 0.5f);
  EXPECT_EQ(mixer->sound(), Mixer::Sound::Idle);
  sink->append(counting(2, 44100, 44100));
  EXPECT_EQ(link.changes, 1);
  EXPECT_EQ(mixer->sound(), Mixer::Sound::Audible);
  ASSERT_EQ(mixer->render(out.data(), 4410), 4410u);
  EXPECT_FLOAT_EQ(out[2 * 100], 100 / 100000.0f) << "rendered at full level: the device scales it";
  link.unheard = 0.04;
  EXPECT_NEAR(sink->position(), 0.1 - 0.04, 1e-9);
  link.unheard = 0.5;
  EXPECT_EQ(sink->position(), 0.0) << "never before where it started";

  sink->pause();
  EXPECT_EQ(mixer->sound(), Mixer::Sound::Held);
  sink->play();
  EXPECT_EQ(link.drops, 0);
  ASSERT_TRUE(sink->try_seek(0.5));
  EXPECT_EQ(link.drops, 1);
  EXPECT_EQ(sink->position(), 0.5);

  // Runs out: the rest of the render is silence, and nothing is thrown away.
  for (int i = 0; i < 5; ++i) mixer->render(out.data(), 4410);
  EXPECT_EQ(mixer->render(out.data(), 4410), 0u);
  EXPECT_EQ(mixer->sound(), Mixer::Sound::Idle);
  sink->stop();
  EXPECT_EQ(link.drops, 1);

  auto next = mixer->create_sink(mixer);
  next->append(counting(2, 44100, 44100));
  mixer->render(out.data(), 441);
  next->stop();
  EXPECT_EQ(link.drops, 2);
  EXPECT_EQ(link.held, 0);
  EXPECT_EQ(link.changes, 7);
}

}  // namespace
}  // namespace spindrel
