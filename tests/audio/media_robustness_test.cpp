// Damaged media: every fixture cut short at several lengths and with random
// bytes changed goes through the probe, the built-in decoder, the tag reader
// and the picture reader. Each answers a result or an error text; none may
// crash, hang or read out of bounds (the sanitizer build runs this too).
// The seed is printed; SPINDREL_ROBUSTNESS_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "audio/decode/decoder.h"
#include "audio/metadata.h"
#include "audio/pictures.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::slurp;
using testing::spit;

std::uint64_t robustness_seed() {
  if (const char* text = std::getenv("SPINDREL_ROBUSTNESS_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

struct Fixture {
  const char* name;
  std::vector<std::string> ffmpeg_args;
  bool background = true;
};

// Tagged, with a cover and (where the format keeps one) a background, so
// that the damage also lands in tag and picture structures.
std::filesystem::path make_fixture(const std::filesystem::path& dir, const Fixture& f) {
  std::vector<std::string> args = f.ffmpeg_args;
  for (const char* item : {"title=Robust Title", "artist=Robust Artist", "album=Robust Album", "date=2001"}) {
    args.push_back("-metadata");
    args.push_back(item);
  }
  auto path = testing::make_tone(dir / f.name, 0.4, args);
  TagData data = read_tag_data(path.string());
  data.cover = make_data_uri("image/png", testing::png_bytes(700));
  data.cover_changed = true;
  if (f.background) {
    data.background = make_data_uri("image/jpeg", testing::jpeg_bytes(500));
    data.background_changed = true;
  }
  EXPECT_EQ(testing::write_error(data), "") << f.name;
  return path;
}

// Every way of reading the file; the answers themselves may be anything.
void read_every_way(const std::filesystem::path& path) {
  TrackInfo info = read_track_info(path);
  EXPECT_FALSE(info.title.empty());
  TagData tags = read_tag_data(path.string());
  EXPECT_FALSE(tags.title.empty());
  (void)read_track_pictures(path);

  auto decoder = Decoder::open_file(std::fopen(path.c_str(), "rb"));
  if (!decoder) {
    EXPECT_FALSE(decoder.error().empty());
    return;
  }
  // A 0.4 s fixture; far more than that means the decoder never ends.
  std::vector<std::int16_t> buffer(4096);
  auto read_to_the_end = [&] {
    std::size_t total = 0;
    while (std::size_t got = (*decoder)->read(buffer.data(), buffer.size())) {
      total += got;
      ASSERT_LT(total, 44100u * 2 * 30) << "decoding does not end";
    }
  };
  read_to_the_end();
  if ((*decoder)->seek(0.2)) read_to_the_end();
}

// ffprobe, the probe's last duration fallback, is a program of its own and
// starting it for each damaged file would cost most of the run: with PATH
// pointing at an empty folder the probe finds no ffprobe, as on a system
// without one.
class NoPrograms {
 public:
  explicit NoPrograms(const std::filesystem::path& empty) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    std::filesystem::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
  }
  ~NoPrograms() {
    if (saved_) setenv("PATH", saved_->c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class MediaRobustness : public ::testing::TestWithParam<Fixture> {
 protected:
  testing::TempHome home;
};

TEST_P(MediaRobustness, CutAndChangedFilesGiveAnswersNotCrashes) {
  const Fixture& f = GetParam();
  const std::uint64_t seed = robustness_seed();
  std::cout << "robustness seed " << seed << " (" << f.name << ")" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  auto original = make_fixture(home.path(), f);
  const std::string bytes = slurp(original);
  ASSERT_GT(bytes.size(), 2000u);
  const std::string ext = original.extension().string();
  NoPrograms no_ffprobe(home.path() / "no-programs");
  auto damaged = [&](const std::string& what, const std::string& content) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + f.name + " " + what);
    auto path = home.path() / ("damaged" + ext);
    spit(path, content);
    read_every_way(path);
  };

  // Cuts inside the first headers, mid-stream and just before trailing tags.
  const std::size_t n = bytes.size();
  std::vector<std::size_t> cuts = {0, 1, 3, 8, 12, 64, 200, 1000, n / 3, n / 2, n - 129, n - 1};
  for (int i = 0; i < 3; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  for (std::size_t cut : cuts) damaged("cut at " + std::to_string(cut), bytes.substr(0, cut));

  // Changed bytes near the start and near the end, where headers, tags,
  // pictures and indexes lie, and anywhere.
  for (int variant = 0; variant < 15; ++variant) {
    std::string changed = bytes;
    const std::size_t edge = std::min<std::size_t>(n, 4096);
    const std::size_t from = variant % 3 == 1 ? n - edge : 0, to = variant % 3 == 0 ? edge - 1 : n - 1;
    std::uniform_int_distribution<std::size_t> where(from, to);
    std::uniform_int_distribution<int> mask(1, 255), count(1, 24);
    std::string positions;
    for (int k = count(random); k > 0; --k) {
      std::size_t at = where(random);
      changed[at] = static_cast<char>(changed[at] ^ mask(random));
      positions += " " + std::to_string(at);
    }
    damaged("changed at" + positions, changed);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaRobustness,
                         ::testing::Values(Fixture{"t.mp3", {}}, Fixture{"t.flac", {}},
                                           Fixture{"t.ogg", {"-c:a", "libvorbis"}}, Fixture{"t.opus", {}},
                                           Fixture{"t.m4a", {}, false}, Fixture{"t.wav", {}},
                                           Fixture{"t.aiff", {}}, Fixture{"t.wv", {}}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.name;
                           return name.substr(name.find('.') + 1);
                         });

// Files joined end to end (podcast parts, radio rips, old concatenated
// albums) whose second half changes channels, rate or sample format. Each
// part is a 2 s tone; the whole must play 4 s at the decoder's rate, with
// sound on every channel in both halves. FFmpeg's FLAC reader cannot follow
// a joined FLAC (it refuses a change of bit depth and runs the frames of the
// two halves together), so there only the first half must play, and decoding
// must end without a crash.
struct Joined {
  const char* name;
  std::vector<std::string> first, second;
  bool whole = true;
};

void PrintTo(const Joined& j, std::ostream* os) { *os << j.name; }

class JoinedEncodings : public ::testing::TestWithParam<Joined> {
 protected:
  testing::TempHome home;
};

TEST_P(JoinedEncodings, PlayAtTheRightSpeedOnEveryChannel) {
  const Joined& j = GetParam();
  const std::string ext = std::filesystem::path(j.name).extension().string();
  auto first = testing::make_tone(home.path() / ("first" + ext), 2.0, j.first);
  auto second = testing::make_tone(home.path() / ("second" + ext), 2.0, j.second);
  auto joined = home.path() / ("joined" + ext);
  spit(joined, slurp(first) + slurp(second));

  auto decoder = Decoder::open_file(std::fopen(joined.c_str(), "rb"));
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  const unsigned channels = (*decoder)->channels(), rate = (*decoder)->sample_rate();
  ASSERT_GT(channels, 0u);
  ASSERT_GT(rate, 0u);
  std::vector<std::int16_t> all, buffer(4096);
  while (std::size_t got = (*decoder)->read(buffer.data(), buffer.size())) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    ASSERT_LT(all.size(), std::size_t{rate} * channels * 30) << "decoding does not end";
  }
  const std::size_t frames = all.size() / channels;
  if (j.whole) EXPECT_NEAR(static_cast<double>(frames) / rate, 4.0, 0.15) << "decoded length in seconds";
  else EXPECT_GT(static_cast<double>(frames) / rate, 1.9) << "decoded length in seconds";

  // A second in the middle of each half, channel by channel.
  for (double from : j.whole ? std::vector{0.5, 2.5} : std::vector{0.5}) {
    for (unsigned c = 0; c < channels; ++c) {
      double sum = 0;
      std::size_t n = 0;
      for (std::size_t f = static_cast<std::size_t>(from * rate); f < static_cast<std::size_t>((from + 1) * rate) && f < frames; ++f, ++n)
        sum += double(all[f * channels + c]) * all[f * channels + c];
      EXPECT_GT(n ? std::sqrt(sum / n) : 0.0, 500.0) << "channel " << c << " from " << from << " s carries the tone";
    }
  }
  if (!j.whole) return;
  // Seeking into the second half after all that still works.
  ASSERT_TRUE((*decoder)->seek(3.0).has_value());
  EXPECT_GT((*decoder)->read(buffer.data(), buffer.size()), 0u);
}

const std::vector<std::string> STEREO = {"-ac", "2"};
const std::vector<std::string> MONO = {"-ac", "1"};

INSTANTIATE_TEST_SUITE_P(
    Concatenations, JoinedEncodings,
    ::testing::Values(Joined{"stereo_then_mono.mp3", STEREO, MONO},
                      Joined{"mono_then_stereo.mp3", MONO, STEREO},
                      Joined{"rate_halved.mp3", STEREO, {"-ac", "2", "-ar", "22050"}},
                      Joined{"rate_doubled.mp3", {"-ac", "2", "-ar", "22050"}, STEREO},
                      Joined{"mpeg1_320k_then_mpeg25_mono.mp3", {"-ac", "2", "-b:a", "320k"},
                             {"-ac", "1", "-ar", "11025", "-b:a", "16k"}},
                      Joined{"adts_mono_then_stereo_48k.aac", {"-c:a", "aac", "-ac", "1"},
                             {"-c:a", "aac", "-ac", "2", "-ar", "48000"}},
                      Joined{"flac_stereo_then_mono_22k.flac", STEREO, {"-ac", "1", "-ar", "22050"}, false},
                      Joined{"flac_16bit_stereo_then_24bit_mono.flac", STEREO,
                             {"-ac", "1", "-ar", "22050", "-sample_fmt", "s32"}, false},
                      Joined{"flac_24bit_then_16bit.flac", {"-ac", "2", "-sample_fmt", "s32"}, MONO, false}),
    [](const ::testing::TestParamInfo<Joined>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });


// The strength of a `freq` Hz tone in one channel over frames [from, to), as
// the amplitude of a sine.
double tone_level(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel, unsigned rate,
                  double freq, double from_secs, double to_secs) {
  double re = 0, im = 0;
  const auto from = static_cast<std::size_t>(from_secs * rate), to = static_cast<std::size_t>(to_secs * rate);
  for (std::size_t f = from; f < to && f * channels + channel < samples.size(); ++f) {
    const double x = samples[f * channels + channel], w = 2 * M_PI * freq * static_cast<double>(f) / rate;
    re += x * std::cos(w);
    im += x * std::sin(w);
  }
  return to > from ? 2 * std::hypot(re, im) / static_cast<double>(to - from) : 0;
}

// A file that turns from mono to stereo part-way keeps its two channels
// apart in the stereo part, as ffmpeg decodes them, and plays its mono part
// at full level on both.
TEST(JoinedChannels, AMonoFileThatTurnsStereoKeepsLeftAndRightApart) {
  testing::TempHome home;
  auto path = testing::make_joined_mp3(home.path() / "joined.mp3");
  auto decoder = Decoder::open_file(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  const unsigned channels = (*decoder)->channels(), rate = (*decoder)->sample_rate();
  ASSERT_EQ(channels, 2u);
  std::vector<std::int16_t> all, buffer(4096);
  while (std::size_t got = (*decoder)->read(buffer.data(), buffer.size()))
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));

  // The tones are at 0.125 (mono part) and 0.5 (stereo part) of full scale.
  for (unsigned c : {0u, 1u})
    EXPECT_NEAR(tone_level(all, channels, c, rate, 440, 0.5, 2.5), 0.125 * 32767, 400) << "mono part, channel " << c;
  const double left440 = tone_level(all, channels, 0, rate, 440, 3.5, 5.5);
  const double left1320 = tone_level(all, channels, 0, rate, 1320, 3.5, 5.5);
  const double right440 = tone_level(all, channels, 1, rate, 440, 3.5, 5.5);
  const double right1320 = tone_level(all, channels, 1, rate, 1320, 3.5, 5.5);
  EXPECT_NEAR(left440, 0.5 * 32767, 1500);
  EXPECT_NEAR(right1320, 0.5 * 32767, 1500);
  EXPECT_LT(left1320, 300) << "the right channel's tone leaks into the left";
  EXPECT_LT(right440, 300) << "the left channel's tone leaks into the right";
}

}  // namespace
}  // namespace spindrel
