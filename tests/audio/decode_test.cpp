// Decoding real files made by ffmpeg: the built-in formats, the fallback and its errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "audio/decode/load_track.h"
#include "audio_fixtures.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using testing::make_tone;
using testing::TempHome;

// Points TMPDIR (and so the transcoder's temporary file) at a private folder.
struct PrivateTmp {
  std::filesystem::path dir;
  std::optional<std::string> saved;
  explicit PrivateTmp(const std::filesystem::path& root) : dir(root / "tmp") {
    std::filesystem::create_directories(dir);
    if (const char* old = std::getenv("TMPDIR")) saved = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~PrivateTmp() {
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  bool empty() const { return std::filesystem::is_empty(dir); }
};

struct FormatCase {
  const char* name;
  std::vector<std::string> args;
  bool built_in;
  unsigned channels, rate;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodeBuiltInOrThroughTheFallback) {
  const FormatCase& c = GetParam();
  TempHome home;
  PrivateTmp tmp(home.path());
  auto path = make_tone(home.path() / c.name, 1.0, c.args);

  auto direct = Decoder::open_file(std::fopen(path.c_str(), "rb"));
  EXPECT_EQ(direct.has_value(), c.built_in) << (direct ? "accepted" : direct.error());

  auto decoder = open_track_decoder(path);
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  Decoder& d = **decoder;
  EXPECT_EQ(d.channels(), c.channels);
  EXPECT_EQ(d.sample_rate(), c.rate);
  ASSERT_TRUE(d.total_duration().has_value());
  EXPECT_NEAR(*d.total_duration(), 1.0, 0.1);
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> buf(4096);
  while (std::size_t n = d.read(buf.data(), buf.size())) all.insert(all.end(), buf.begin(), buf.begin() + n);
  EXPECT_NEAR(static_cast<double>(all.size()) / (c.channels * c.rate), 1.0, 0.1);
  double sum = 0;
  for (auto s : all) sum += double(s) * s;
  EXPECT_GT(std::sqrt(sum / all.size()), 1500) << "the tone is audible";
  EXPECT_TRUE(tmp.empty()) << "the transcoded file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Formats,
    ::testing::Values(FormatCase{"tone.mp3", {}, true, 1, 44100},
                      FormatCase{"tone.flac", {"-ac", "2"}, true, 2, 44100},
                      FormatCase{"tone.m4a", {"-c:a", "aac"}, true, 1, 44100},
                      FormatCase{"tone.aac", {"-c:a", "aac", "-f", "adts"}, true, 1, 44100},
                      FormatCase{"tone.wav", {"-ac", "2"}, true, 2, 44100},
                      FormatCase{"ms.wav", {"-c:a", "adpcm_ms"}, true, 1, 44100},
                      FormatCase{"ima.wav", {"-c:a", "adpcm_ima_wav"}, true, 1, 44100},
                      FormatCase{"tone.ogg", {"-c:a", "libvorbis"}, false, 1, 44100},
                      FormatCase{"tone.opus", {"-c:a", "libopus"}, false, 1, 48000},
                      FormatCase{"alac.m4a", {"-c:a", "alac"}, false, 1, 44100}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(Decoding, SeeksLandOnTheExactSample) {
  TempHome home;
  auto wav = testing::write_file(home.path() / "ramp.wav", testing::wav_bytes(44100, 1, 44100, [](std::size_t f, unsigned) {
    return static_cast<std::int16_t>(f % 30000);
  }));
  auto flac = home.path() / "ramp.flac";
  platform::ProcessSpec encode;
  encode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), flac.string()};
  auto r = platform::run_process(encode);
  ASSERT_TRUE(r && r->success());
  for (const auto& path : {wav, flac}) {
    auto decoder = open_track_decoder(path);
    ASSERT_TRUE(decoder.has_value()) << decoder.error();
    for (double at : {0.5, 0.25, 0.6}) {
      ASSERT_TRUE((*decoder)->seek(at).has_value());
      std::int16_t s[4];
      ASSERT_EQ((*decoder)->read(s, 4), 4u);
      auto expected = static_cast<std::int16_t>(std::lround(at * 44100));
      EXPECT_EQ(s[0], expected) << path << " at " << at;
      EXPECT_EQ(s[3], expected + 3) << path << " at " << at;
    }
  }
}

TEST(Decoding, ADamagedFileGivesFfmpegsOwnMessage) {
  TempHome home;
  PrivateTmp tmp(home.path());
  auto path = home.path() / "broken.mp3";
  std::ofstream(path) << "this is not audio at all, not even close\n";
  auto result = open_track_decoder(path);
  ASSERT_FALSE(result.has_value());
  const std::string& e = result.error();
  EXPECT_EQ(e.rfind("decode: ", 0), 0u) << e;
  auto at = e.find("; ffmpeg fallback: ffmpeg failed: ");
  ASSERT_NE(at, std::string::npos) << e;
  EXPECT_GT(e.size(), at + 34) << "ffmpeg's message follows";
  EXPECT_NE(e.back(), '\n');
  EXPECT_NE(e.find("broken.mp3"), std::string::npos) << e;
  EXPECT_TRUE(tmp.empty());
}

TEST(Decoding, WithoutFfmpegTheFallbackSaysSo) {
  TempHome home;
  auto path = make_tone(home.path() / "tone.ogg", 0.2, {"-c:a", "libvorbis"});
  std::string saved = std::getenv("PATH");
  std::filesystem::create_directories(home.path() / "empty");
  setenv("PATH", (home.path() / "empty").c_str(), 1);
  auto result = open_track_decoder(path);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("decode: ", 0), 0u);
  EXPECT_NE(result.error().find("; ffmpeg fallback: ffmpeg unavailable on the system: "), std::string::npos)
      << result.error();
}

TEST(Decoding, MissingFileIsAnOpenError) {
  auto result = open_track_decoder("/nonexistent/dir/x.flac");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open file: No such file or directory");
}

// Nothing waits for a writer that never comes, neither the decoder nor ffmpeg.
TEST(Decoding, AFifoOrDeviceIsRefusedAtOnce) {
  TempHome home;
  const auto fifo = home.path() / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = home.path() / "zero.flac";
  std::filesystem::create_symlink("/dev/zero", device);
  for (const auto& [path, error] : {std::pair{fifo, "open file: not a regular file (a FIFO)"},
                                    std::pair{device, "open file: not a regular file (a character device)"}}) {
    auto opened = std::async(std::launch::async, [&] { return open_track_decoder(path); });
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it end
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << path << ": the open waits";
    }
    auto result = opened.get();
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), error);
  }
}

TEST(Decoding, FindFfmpegFallsBackToTheSearchPath) {
  // No ffmpeg beside the test program.
  EXPECT_EQ(find_ffmpeg(), std::filesystem::path("ffmpeg"));
}

}  // namespace
}  // namespace spindrel
