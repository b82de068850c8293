// Decoding real files made by ffmpeg: the built-in formats, the fallback and its errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "audio/decode/load_track.h"
#include "audio/decode/track_reader.h"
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
  const char* refusal = "";  // the built-in decoder's text for a file it leaves to ffmpeg
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodeBuiltInOrThroughTheFallback) {
  const FormatCase& c = GetParam();
  TempHome home;
  PrivateTmp tmp(home.path());
  auto path = make_tone(home.path() / c.name, 1.0, c.args);

  auto direct = Decoder::open_file(std::fopen(path.c_str(), "rb"));
  EXPECT_EQ(direct.has_value(), c.built_in) << (direct ? "accepted" : direct.error());
  if (!direct) {
    EXPECT_EQ(direct.error(), c.refusal);
  }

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
    ::testing::Values(FormatCase{"tone.mp3", {}, true, 2, 44100},
                      FormatCase{"tone.flac", {"-ac", "2"}, true, 2, 44100},
                      FormatCase{"tone.m4a", {"-c:a", "aac"}, true, 2, 44100},
                      FormatCase{"tone.aac", {"-c:a", "aac", "-f", "adts"}, true, 2, 44100},
                      FormatCase{"tone.wav", {"-ac", "2"}, true, 2, 44100},
                      FormatCase{"ms.wav", {"-c:a", "adpcm_ms"}, true, 1, 44100},
                      FormatCase{"ima.wav", {"-c:a", "adpcm_ima_wav"}, true, 1, 44100},
                      FormatCase{"tone.ogg", {"-c:a", "libvorbis"}, false, 1, 44100, "unsupported format: ogg"},
                      FormatCase{"tone.opus", {"-c:a", "libopus"}, false, 1, 48000, "unsupported format: ogg"},
                      FormatCase{"tone.wv", {}, false, 1, 44100, "unsupported format: wv"},
                      FormatCase{"alac.m4a", {"-c:a", "alac"}, false, 1, 44100, "unsupported codec: alac"}),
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

// A reader whose buffer is full when the seek comes decodes its new place
// at once: the decoder, asleep on the full buffer, is woken when the old
// samples are dropped, not only by the next read (a seek then waited its
// whole moment and the sound server was handed silence).
TEST(Decoding, AReaderWithAFullBufferHasItsNewPlaceWhenTheSeekAnswers) {
  // 10 s of mono whose samples count the hundredths of a second.
  auto bytes = testing::wav_bytes(44100, 1, 441000, [](std::size_t f, unsigned) {
    return static_cast<std::int16_t>(f / 441);
  });
  for (int round = 0; round < 5; ++round) {
    auto decoder = Decoder::open_memory(bytes);
    ASSERT_TRUE(decoder.has_value()) << decoder.error();
    auto reader = TrackReader::start(std::move(*decoder));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    (*reader)->wait_for(44100, std::chrono::seconds(20));
    // Time for the decoder to fill the rest and go to sleep on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double at = 5.0 + round * 0.5;
    (*reader)->seek(at);
    // A decoder that is awake has these long before; one left asleep never does.
    (*reader)->wait_for(64, std::chrono::seconds(10));
    std::int16_t s[64];
    const auto got = (*reader)->read(s, 64);
    ASSERT_EQ(got.samples, 64u) << "round " << round << ": nothing decoded at the new place when the seek answered";
    EXPECT_EQ(s[0], static_cast<std::int16_t>(std::lround(at * 100))) << "round " << round;
  }
}

// Every sample of a file, decoded from its start.
std::vector<std::int16_t> decode_all(Decoder& d) {
  std::vector<std::int16_t> all, buf(8192);
  while (std::size_t n = d.read(buf.data(), buf.size())) all.insert(all.end(), buf.begin(), buf.begin() + n);
  return all;
}

// The first sample after a seek and those that follow are the ones a decode
// from the start has at that place. MP3 frames take bits from the frames
// before them and MP3 and AAC frames overlap, so a decoder started at the
// target itself makes some milliseconds of silence and blend first: the
// place sounds late. LAME files with and without their Xing/LAME header
// (encoder delay skipped from the start, or not), a low-rate mono MP3 whose
// frames reach further back, and AAC.
TEST(Decoding, SeeksPlayWhatTheDecodeFromTheStartHasThere) {
  TempHome home;
  const std::string noise = "anoisesrc=color=pink:amplitude=0.5:duration=20:seed=7";
  // AAC's encoder fills noise bands with noise of the decoder's own making,
  // different on every decode: a chord it codes as it is.
  const std::string chord = "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)+0.1*sin(2*PI*5000*t):s=48000:d=20";
  struct Case {
    const char* name;
    const std::string& source;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"xing.mp3", noise, {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"plain.mp3", noise, {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
      {"low.mp3", noise, {"-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k"}},
      {"chord.m4a", chord, {"-ac", "2", "-c:a", "aac", "-b:a", "192k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = home.path() / c.name;
    platform::ProcessSpec encode;
    encode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", c.source};
    encode.argv.insert(encode.argv.end(), c.args.begin(), c.args.end());
    encode.argv.push_back(path.string());
    auto r = platform::run_process(encode);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());

    auto whole_decoder = open_track_decoder(path);
    ASSERT_TRUE(whole_decoder.has_value()) << whole_decoder.error();
    const auto whole = decode_all(**whole_decoder);
    auto decoder = open_track_decoder(path);
    ASSERT_TRUE(decoder.has_value());
    const unsigned ch = (*decoder)->channels(), rate = (*decoder)->sample_rate();
    for (double target : {7.25, 15.6, 0.3, 3.0}) {
      SCOPED_TRACE(target);
      auto landed = (*decoder)->seek(target);
      ASSERT_TRUE(landed.has_value()) << landed.error();
      EXPECT_DOUBLE_EQ(*landed, target);
      std::vector<std::int16_t> piece(4096 * ch);
      ASSERT_EQ((*decoder)->read(piece.data(), piece.size()), piece.size());
      const auto at = static_cast<std::size_t>(std::llround(target * rate)) * ch;
      std::size_t first_wrong = piece.size();
      for (std::size_t i = 0; i < piece.size() && first_wrong == piece.size(); ++i)
        if (piece[i] != whole[at + i]) first_wrong = i;
      EXPECT_EQ(first_wrong, piece.size()) << "sample " << first_wrong / ch << " after the seek differs";
    }
    // Past the end: the seek lands on the end.
    auto past = (*decoder)->seek(60);
    ASSERT_TRUE(past.has_value());
    EXPECT_NEAR(*past, static_cast<double>(whole.size() / ch) / rate, 0.03);
    std::int16_t s[2];
    EXPECT_EQ((*decoder)->read(s, 2), 0u);
  }
}

// The transcoding half of the kill test below, run only in the child process
// that test starts (hence disabled for ordinary runs).
TEST(TranscodeChild, DISABLED_OpensTheTrackNamedInTheEnvironment) {
  const char* path = std::getenv("SPINDREL_TRANSCODE_CHILD");
  if (!path) GTEST_SKIP() << "run by Decoding.AKilledTranscodeLeavesNoFile";
  (void)open_track_decoder(path);
}

// The program may end in the middle of a transcode (killed, crashed, the
// session closed): whatever ffmpeg has written by then must not stay behind.
// A stand-in ffmpeg writes its output, says so and waits to be killed.
TEST(Decoding, AKilledTranscodeLeavesNoFile) {
  TempHome home;
  const auto tmp = home.path() / "tmp", bin = home.path() / "bin", ready = home.path() / "ready";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n"
                                   "for a; do out=\"$a\"; done\n"
                                   "printf 'RIFF partly written' > \"$out\"\n"
                                   "echo $$ > '" << ready.string() << ".part' && mv '" << ready.string() << ".part' '"
                                << ready.string() << "'\n"
                                   "exec sleep 600\n";
  std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
  auto track = home.path() / "long.ogg";
  std::ofstream(track) << "not anything the built-in decoder takes\n";

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=TranscodeChild.DISABLED_OpensTheTrackNamedInTheEnvironment";
  const std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<std::string> env = {"SPINDREL_TRANSCODE_CHILD=" + track.string(), "TMPDIR=" + tmp.string(),
                                  "PATH=" + bin.string() + ":" + std::getenv("PATH")};
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    if (item.rfind("TMPDIR=", 0) != 0 && item.rfind("PATH=", 0) != 0) env.push_back(item);
  }
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                             const_cast<char*>(disabled.c_str()), nullptr};
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  // A generous wait for the stand-in to be running; no timing is asserted.
  for (int i = 0; i < 1200 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the stand-in ffmpeg never ran";
  pid_t stand_in = 0;
  std::ifstream(ready) >> stand_in;
  ASSERT_GT(stand_in, 0);
  ::kill(stand_in, SIGKILL);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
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

// A large file with no audio where its kind starts (zeros named .mp3 or
// .flac) is refused after a bounded look: ffmpeg would read all of it first.
// A file misnamed, whose content the decoder library knows, still goes to
// ffmpeg however large it is.
TEST(Decoding, ALargeFileWithoutAudioIsRefusedWithoutReadingAllOfIt) {
  TempHome home;
  PrivateTmp tmp(home.path());
  constexpr std::uint64_t SIZE = 64ull << 20;
  for (const char* name : {"zeros.mp3", "zeros.flac"}) {
    SCOPED_TRACE(name);
    auto path = testing::zero_file(home.path() / name, SIZE);
    const std::uint64_t before = testing::bytes_read();
    auto result = open_track_decoder(path);
    const std::uint64_t read = testing::bytes_read() - before;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("decode: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("; ffmpeg fallback: "), std::string::npos) << result.error();
    EXPECT_LT(read, SIZE / 4) << "bytes read of a " << SIZE << "-byte file";
  }
  const std::string vorbis = [&] {
    std::ifstream in(make_tone(home.path() / "v.ogg", 1.0, {"-c:a", "libvorbis"}), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto misnamed = testing::zero_file(home.path() / "vorbis then zeros.mp3", SIZE, vorbis);
  auto decoder = open_track_decoder(misnamed);
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  EXPECT_EQ((*decoder)->sample_rate(), 44100u);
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
