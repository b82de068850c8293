// The radio reader: partial reads, the ring bound, takes fed and capped, and
// real ffmpeg streams served by a tiny HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/radio/radio_stream.h"
#include "platform/stream_process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace spindrel;
using namespace std::chrono_literals;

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

// Serves `body` once per connection after an HTTP header, then closes;
// `raw` sends the body without a header.
class TinyServer {
 public:
  TinyServer(std::vector<std::uint8_t> body, bool raw = false) : body_(std::move(body)), raw_(raw) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.load(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.load(), 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

 private:
  // One connection only: ffmpeg's reconnects then meet a refusal and give up.
  void serve() {
    {
      int client = ::accept(fd_.load(), nullptr, nullptr);
      int fd = fd_.exchange(-1);
      if (fd >= 0) ::close(fd);
      if (client < 0) return;
      char request[4096];
      (void)!::recv(client, request, sizeof request, 0);
      std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Test FM\r\n\r\n";
      if (!raw_) (void)!::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      (void)!::send(client, body_.data(), body_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::vector<std::uint8_t> body_;
  bool raw_;
  std::atomic<int> fd_{-1};
  int port_ = 0;
  std::thread thread_;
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
          std::make_shared<std::atomic<bool>>(false), std::move(slot), id};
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

TEST(RadioReader, CapReachedInsideAChunkFinishesTheTake) {
  spindrel::testing::TempHome home;
  auto slot = std::make_shared<RecorderSlot>();
  auto take = create_wav_take(home.path() / "take.wav", 1002);
  ASSERT_TRUE(take.has_value());
  (*take)->stream_id = 7;
  slot->recorder = std::move(*take);
  ScriptedPipe pipe{float_bytes(std::vector<float>(4096, 0.5f)), {}};
  auto feed = bare_feed(slot, 7);
  int fulls = 0;
  pcm_pipe_reader(std::ref(pipe), feed, [&] { ++fulls; });
  EXPECT_EQ(fulls, 1);
  EXPECT_FALSE(slot->recorder);
  EXPECT_EQ(feed.ring->samples.size(), 4096u);  // the stream keeps playing
  EXPECT_EQ(fs::file_size(home.path() / "take.wav"), 1044u);
}

TEST(RadioReader, TakeOfAnotherStreamIsNotFed) {
  spindrel::testing::TempHome home;
  auto slot = std::make_shared<RecorderSlot>();
  auto take = create_wav_take(home.path() / "other.wav", std::nullopt);
  ASSERT_TRUE(take.has_value());
  (*take)->stream_id = 99;
  slot->recorder = std::move(*take);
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
  TinyServer server(read_bytes(mp3));
  auto slot = std::make_shared<RecorderSlot>();
  auto stream = start_radio_stream(server.url(), slot, nullptr);
  ASSERT_TRUE(stream.has_value());
  auto take = create_wav_take(home.path() / "cut.wav", std::nullopt);
  ASSERT_TRUE(take.has_value());
  (*take)->stream_id = (*stream)->id;
  {
    std::lock_guard lock(slot->mutex);
    slot->recorder = std::move(*take);
  }
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock((*stream)->ring->mutex);
    return !(*stream)->ring->samples.empty();
  }));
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
