// The transport keys, the commands that only send the engine messages, answer
// on a lane of their own: in their order, never behind a command that waits,
// and a key sent after another command's reply acts on what that one loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/app_state.h"
#include "audio/engine_loop.h"
#include "online/online_fixtures.h"
#include "shell/dispatcher.h"
#include "shell/reply_log.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::ReplyLog;

template <typename Message>
std::size_t tag() {
  return PlayerCmd(Message{}).index();
}

TEST(TransportLane, KeysAnswerInTheirOrderWhileTheNetworkWaits) {
  testing::TempHome home;
  testing::FakeApp app;
  auto [state, handles] = make_app_state();
  testing::GatedCurl directory(home.path());
  ReplyLog log;
  Dispatcher dispatcher(app, state);

  // The radio directory does not answer.
  ASSERT_TRUE(dispatcher.invoke("radio_countries", Json::object(), log.to("radio_countries")));
  ASSERT_TRUE(directory.wait_started());

  const std::vector<std::tuple<const char*, Json, std::size_t>> keys = {
      {"play", Json::object(), tag<cmd::Play>()},
      {"seek", Json{{"secs", 3}}, tag<cmd::Seek>()},
      {"set_volume", Json{{"value", 0.25}}, tag<cmd::SetVolume>()},
      {"pause", Json::object(), tag<cmd::Pause>()},
      {"next_track", Json::object(), tag<cmd::Next>()},
      {"prev_track", Json::object(), tag<cmd::Prev>()},
      {"play_index", Json{{"index", 2u}}, tag<cmd::PlayIndex>()},
      {"stop", Json::object(), tag<cmd::Stop>()},
      {"set_shuffle", Json{{"value", true}}, tag<cmd::SetShuffle>()},
      {"set_repeat", Json{{"mode", 2u}}, tag<cmd::SetRepeat>()},
      {"set_tape_mode", Json{{"realistic", true}}, tag<cmd::SetTapeMode>()},
      {"flip_side", Json{{"mirror", false}}, tag<cmd::FlipSide>()},
      {"rescan_meta", Json::object(), tag<cmd::RescanMeta>()},
      {"play_radio", Json{{"url", "http://radio.example/s"}, {"name", "R"}}, tag<cmd::PlayRadio>()},
      {"load_queue", Json{{"paths", Json::array({"/music/a.mp3"})}, {"start", 0u}}, tag<cmd::LoadQueue>()},
      {"pause", Json::object(), tag<cmd::Pause>()},
  };
  for (const auto& [name, args, _] : keys) ASSERT_TRUE(dispatcher.invoke(name, args, log.to(name)));
  // The second pause is the last key: once it has its reply, all have.
  ASSERT_TRUE(log.wait_for("pause", 2));
  std::vector<std::size_t> expected;
  for (const auto& [name, args, message] : keys) expected.push_back(message);
  EXPECT_EQ(log.count("radio_countries"), 0u);
  std::vector<std::size_t> arrived;
  while (auto m = handles.rx.try_recv()) arrived.push_back(m->index());
  EXPECT_EQ(arrived, expected);
  std::vector<std::string> order;
  for (const auto& [name, reply] : log.all()) {
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    order.push_back(name);
  }
  std::vector<std::string> sent;
  for (const auto& [name, args, _] : keys) sent.push_back(name);
  EXPECT_EQ(order, sent);

  directory.open();
  EXPECT_TRUE(log.wait_for("radio_countries"));
}

// The real engine thread behind the dispatcher.
struct LiveDeck {
  testing::TempHome home;
  testing::ScopedEnv driver{"SDL_AUDIODRIVER", std::string("dummy")};
  testing::FakeApp app;
  std::optional<AppState> state;
  std::thread engine;
  std::optional<Dispatcher> dispatcher;
  ReplyLog log;

  LiveDeck() {
    auto [s, handles] = make_app_state();
    state.emplace(std::move(s));
    engine = std::thread(audio_engine_loop, std::move(handles));
    dispatcher.emplace(app, *state);
  }
  ~LiveDeck() {
    dispatcher.reset();
    state.reset();  // the last sender: the engine thread ends
    engine.join();
  }
  // Sends and waits for the reply, as the front end awaits a call.
  Reply call(const std::string& name, Json args = Json::object()) {
    const std::size_t before = log.count(name);
    EXPECT_TRUE(dispatcher->invoke(name, std::move(args), log.to(name)));
    EXPECT_TRUE(log.wait_for(name, before + 1)) << name;
    Reply last = fail("no reply");
    for (const auto& [n, reply] : log.all())
      if (n == name) last = reply;
    return last;
  }
  template <typename P>
  bool status_becomes(P pred) {
    for (int i = 0; i < 1500; ++i) {
      if (pred(status_snapshot(*state))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST(TransportLane, AKeySentAfterAHandOffsReplyActsOnWhatItLoaded) {
  LiveDeck deck;
  auto a = testing::make_tone(deck.home.path() / "a.flac", 20);
  auto b = testing::make_tone(deck.home.path() / "b.flac", 20);
  Reply saved = deck.call("save_cassette", {{"name", "Lane"}, {"paths", Json::array({a.string(), b.string()})}, {"lengthMin", 90u}});
  ASSERT_TRUE(saved) << saved.error();

  struct Case {
    const char* hand_off;
    Json args;
    const char* key;
    std::int64_t index;
    bool playing;
    float marker;  // a volume sent last: once it shows, every message before it was applied
  };
  const Case cases[] = {
      {"load_cassette", {{"name", "Lane"}, {"start", 1u}}, "pause", 1, false, 0.33f},
      {"insert_cassette", {{"name", "Lane"}}, "play", 0, true, 0.44f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hand_off);
    for (auto [name, args] : {std::pair{c.hand_off, c.args}, std::pair{c.key, Json::object()},
                              std::pair{"set_volume", Json{{"value", c.marker}}}}) {
      Reply reply = deck.call(name, args);
      ASSERT_TRUE(reply) << name << ": " << reply.error();
    }
    ASSERT_TRUE(deck.status_becomes([&](const PlayerStatus& s) { return std::abs(s.volume - c.marker) < 1e-6f; }));
    PlayerStatus s = status_snapshot(*deck.state);
    EXPECT_EQ(s.cassette, "Lane");
    EXPECT_EQ(s.index, c.index);
    EXPECT_EQ(s.playing, c.playing);
    EXPECT_EQ(s.queue.size(), 2u);
  }
}

}  // namespace
}  // namespace spindrel
