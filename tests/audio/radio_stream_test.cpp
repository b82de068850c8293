// The radio reader: partial reads, the ring bound, takes fed and capped, and
// real ffmpeg streams served by a tiny HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/radio/radio_stream.h"
#include "platform/stream_process.h"
#include "stream_server.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace spindrel;
using namespace std::chrono_literals;
using spindrel::testing::StreamServer;

namespace {

std::vector<std::uint8_t> float_bytes(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// A byte source that hands out `bytes` in reads of the given sizes, then ends.
struct ScriptedPipe {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> sizes;
  std::size_t at = 0, step = 0;
  long operator()(std::uint8_t* out, std::size_t max) {
    if (at >= bytes.size()) return 0;
    std::size_t n = step < sizes.size() ? sizes[step++] : max;
    n = std::min({n, max, bytes.size() - at});
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  }
};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

RadioFeed bare_feed(std::shared_ptr<RecorderSlot> slot = nullptr, std::uint64_t id = 7) {
  return {std::make_shared<PcmRing>(), std::make_shared<std::atomic<bool>>(false),
          std::make_shared<std::atomic<bool>>(false), std::move(slot), id, std::make_shared<RadioOutcome>()};
}

std::vector<std::uint8_t> tone_mp3(const fs::path& dir, double seconds) {
  return StreamServer::read_file(spindrel::testing::make_tone(dir / "tone.mp3", seconds, {"-ac", "2", "-b:a", "128k"}));
}

// A recorder slot holding a fresh take fed by stream `stream_id`; null when
// the take cannot be made.
std::shared_ptr<RecorderSlot> slot_with_take(const fs::path& path, std::optional<std::uint32_t> cap, std::uint64_t stream_id) {
  auto take = create_wav_take(path, cap);
  if (!take) return nullptr;
  (*take)->stream_id = stream_id;
  auto slot = std::make_shared<RecorderSlot>();
  slot->recorder = TakeSpool::start(std::move(*take), std::chrono::minutes(1), nullptr);
  return slot;
}

}  // namespace

TEST(RadioReader, PartialReadsLoseNoBytes) {
  struct Case {
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {{{6, 2}}, {{1, 1, 1, 1, 1, 1, 1, 1}}, {{3, 5}}, {{8}}, {{7, 1}}};
  for (const auto& c : cases) {
    ScriptedPipe pipe{float_bytes({0.25f, -0.5f}), c.sizes};
    auto feed = bare_feed();
    pcm_pipe_reader(std::ref(pipe), feed, nullptr);
    EXPECT_TRUE(feed.finished->load());
    ASSERT_EQ(feed.ring->samples.size(), 2u);
    EXPECT_EQ(feed.ring->samples[0], 0.25f);
    EXPECT_EQ(feed.ring->samples[1], -0.5f);
  }
}

TEST(RadioReader, RingKeepsTheNewestFourSeconds) {
  std::vector<float> values(PCM_RING_MAX + 1000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  ScriptedPipe pipe{float_bytes(values), {}};
  auto feed = bare_feed();
  pcm_pipe_reader(std::ref(pipe), feed, nullptr);
  ASSERT_EQ(feed.ring->samples.size(), PCM_RING_MAX);
  EXPECT_EQ(feed.ring->samples.front(), 1000.0f);
  EXPECT_EQ(feed.ring->samples.back(), static_cast<float>(values.size() - 1));
}

TEST(RadioReader, StreamEndFinishesTheTake) {
  spindrel::testing::TempHome home;
  auto slot = slot_with_take(home.path() / "ended.wav", std::nullopt, 7);
  ASSERT_TRUE(slot);
  ScriptedPipe pipe{float_bytes(std::vector<float>(1000, 0.5f)), {}};
  auto feed = bare_feed(slot, 7);
  int ends = 0;
  pcm_pipe_reader(std::ref(pipe), feed, [&](const auto&) { ++ends; });
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(slot->recorder);
  auto bytes = read_bytes(home.path() / "ended.wav");
  ASSERT_EQ(bytes.size(), 44u + 2000u);
  EXPECT_EQ(bytes[40] | bytes[41] << 8, 2000);
}

TEST(RadioReader, CapReachedInsideAChunkFinishesTheTake) {
  spindrel::testing::TempHome home;
  auto slot = slot_with_take(home.path() / "take.wav", 1002, 7);
  ASSERT_TRUE(slot);
  ScriptedPipe pipe{float_bytes(std::vector<float>(4096, 0.5f)), {}};
  auto feed = bare_feed(slot, 7);
  int fulls = 0;
  pcm_pipe_reader(std::ref(pipe), feed, [&](const auto&) { ++fulls; });
  EXPECT_EQ(fulls, 1);
  EXPECT_FALSE(slot->recorder);
  EXPECT_EQ(feed.ring->samples.size(), 4096u);  // the stream keeps playing
  EXPECT_EQ(fs::file_size(home.path() / "take.wav"), 1044u);
}

TEST(RadioReader, TakeOfAnotherStreamIsNotFed) {
  spindrel::testing::TempHome home;
  auto slot = slot_with_take(home.path() / "other.wav", std::nullopt, 99);
  ASSERT_TRUE(slot);
  ScriptedPipe pipe{float_bytes(std::vector<float>(64, 0.5f)), {}};
  auto feed = bare_feed(slot, 7);
  pcm_pipe_reader(std::ref(pipe), feed, nullptr);
  EXPECT_EQ(slot->recorder->written, 0u);
  EXPECT_FALSE(finish_stream_take(*slot, 7));
  EXPECT_TRUE(finish_stream_take(*slot, 99));
}

TEST(RadioReader, OnlyHttpUrlsReachFfmpeg) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {{"http://radio.example/live", true}, {"HTTPS://radio.example/a", true},
                        {"file:///etc/passwd", false},       {"/etc/passwd", false},
                        {"-i", false},                        {"http://", false},
                        {"rtmp://x/y", false},                {"concat:a|b", false}};
  for (const auto& c : cases) EXPECT_EQ(is_stream_url(c.url), c.ok) << c.url;
  auto refused = start_radio_stream("file:///etc/passwd", nullptr, nullptr);
  EXPECT_FALSE(refused.has_value());
}

TEST(RadioStreamLive, ClosingDuringATakeFinishesIt) {
  spindrel::testing::TempHome home;
  fs::path mp3 = spindrel::testing::make_tone(home.path() / "tone.mp3", 20.0);
  StreamServer server(read_bytes(mp3), StreamServer::Mode::Paced);
  auto slot = std::make_shared<RecorderSlot>();
  auto stream = start_radio_stream(server.url(), slot, nullptr);
  ASSERT_TRUE(stream.has_value());
  auto take = create_wav_take(home.path() / "cut.wav", std::nullopt);
  ASSERT_TRUE(take.has_value());
  (*take)->stream_id = (*stream)->id;
  {
    std::lock_guard lock(slot->mutex);
    slot->recorder = TakeSpool::start(std::move(*take), std::chrono::minutes(1), nullptr);
  }
  ASSERT_TRUE(wait_for([&] { return !(*stream)->ring->samples.empty(); }));
  stream->reset();  // the owner drops it; never waits
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(slot->mutex);
    return !slot->recorder;
  }));
  auto bytes = read_bytes(home.path() / "cut.wav");
  ASSERT_GE(bytes.size(), 44u);
  std::uint32_t data = std::uint32_t(bytes[40]) | std::uint32_t(bytes[41]) << 8 | std::uint32_t(bytes[42]) << 16 |
                       std::uint32_t(bytes[43]) << 24;
  EXPECT_EQ(data + 44, bytes.size());
}

TEST(RadioStreamLive, BrokenStationsEndWithAClearError) {
  spindrel::testing::TempHome home;
  auto mp3 = tone_mp3(home.path(), 20.0);
  struct Case {
    StreamServer::Mode mode;
    const char* what;
    const char* expect;
    std::chrono::milliseconds stall = RadioLimits{}.stall;
  };
  // Enough of the body for ffmpeg to play some of it before the drop.
  constexpr std::size_t SOME = 100'000;
  const Case cases[] = {{StreamServer::Mode::DropOnce, "drops the connection", "radio stream failed: "},
                        {StreamServer::Mode::DropEvery, "drops every reconnect", "radio stream failed: "},
                        {StreamServer::Mode::Garbage, "sends garbage", "radio stream failed: "},
                        {StreamServer::Mode::Silent, "goes silent", "radio stream stalled: ", 1500ms}};
  for (const auto& c : cases) {
    RadioLimits limits;
    limits.stall = c.stall;
    StreamServer server(mp3, c.mode, SOME);
    auto stream = start_radio_stream(server.url(), nullptr, nullptr, limits);
    ASSERT_TRUE(stream.has_value()) << c.what;
    auto finished = (*stream)->finished;
    auto outcome = (*stream)->outcome;
    ASSERT_TRUE(wait_for([&] { return finished->load(); }, 60s)) << "no end when the server " << c.what;
    std::lock_guard lock(outcome->mutex);
    ASSERT_TRUE(outcome->error.has_value()) << c.what;
    if (c.expect) {
      EXPECT_TRUE(outcome->error->starts_with(c.expect)) << *outcome->error;
    }
    EXPECT_TRUE(outcome->error->starts_with("radio stream ")) << *outcome->error;
    EXPECT_GT(outcome->error->size(), std::string("radio stream failed: ").size()) << *outcome->error;
    EXPECT_EQ(outcome->error->find(server.url()), std::string::npos) << *outcome->error;
  }
}

// ffmpeg logs a line for each packet of a station that changes its rate
// mid-stream, and the stream plays on; a station that turns to garbage logs
// its errors with no audio between them, and ends.
TEST(RadioStreamLive, ErrorLinesEndAStreamOnlyWhileNoAudioComes) {
  spindrel::testing::TempHome home;
  const auto dir = home.path();
  auto stereo = read_bytes(spindrel::testing::make_tone(dir / "stereo.mp3", 1.0, {"-ac", "2", "-b:a", "128k"}));
  auto mono = read_bytes(spindrel::testing::make_tone(dir / "mono.mp3", 1.0, {"-ac", "1", "-ar", "22050", "-b:a", "32k"}));
  std::vector<std::uint8_t> joined = stereo;
  joined.insert(joined.end(), mono.begin(), mono.end());
  RadioLimits limits;
  limits.error_burst = 10;
  limits.stall = 120s;  // only the error lines may end these streams
  constexpr std::size_t EIGHT_SECONDS = 8 * 88200;

  {
    SCOPED_TRACE("a station that changes its rate");
    StreamServer server(joined, StreamServer::Mode::Looped);
    auto stream = start_radio_stream(server.url(), nullptr, nullptr, limits);
    ASSERT_TRUE(stream.has_value());
    std::size_t heard = 0;
    std::vector<float> sink(PCM_RING_MAX);
    bool ended = false;
    ASSERT_TRUE(wait_for([&] {
      heard += (*stream)->ring->samples.take(sink.data(), sink.size());
      ended = (*stream)->finished->load();
      return ended || heard >= EIGHT_SECONDS;
    }, 120s));
    std::lock_guard lock((*stream)->outcome->mutex);
    EXPECT_FALSE(ended) << (*stream)->outcome->error.value_or("") << " after " << heard / 88200.0 << " s";
    EXPECT_FALSE((*stream)->outcome->error.has_value()) << *(*stream)->outcome->error;
  }
  {
    SCOPED_TRACE("a station that turns to garbage");
    StreamServer server(stereo, StreamServer::Mode::ThenGarbage);
    auto stream = start_radio_stream(server.url(), nullptr, nullptr, limits);
    ASSERT_TRUE(stream.has_value());
    auto finished = (*stream)->finished;
    ASSERT_TRUE(wait_for([&] { return finished->load(); }, 120s)) << "a garbage stream plays on";
    EXPECT_TRUE((*stream)->outcome->got_audio.load());
    std::lock_guard lock((*stream)->outcome->mutex);
    ASSERT_TRUE((*stream)->outcome->error.has_value());
    EXPECT_TRUE((*stream)->outcome->error->starts_with("radio stream failed: ")) << *(*stream)->outcome->error;
  }
}

TEST(RadioStreamLive, ErrorLinesLoseTheirContextAndUrl) {
  const std::string url = "http://user:secret@radio.example/live";
  EXPECT_EQ(stream_error_text(url + ": Input/output error", url), "Input/output error");
  EXPECT_EQ(stream_error_text("[tcp @ 0x55c64efcfb40] Connection refused", url), "Connection refused");
  EXPECT_EQ(stream_error_text("Header missing", url), "Header missing");
}
