// Radio and recording in the engine: the cut of the interrupted side, the
// checks before a take starts, and takes recorded from a local station.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio/record/wav_recorder.h"
#include "engine_rig.h"
#include "platform/process.h"
#include "stream_server.h"
#include "support/private_mounts.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EngineRig;
using testing::StreamServer;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.get<std::string>());
  return out;
}

std::vector<std::string> paths_of(const std::vector<TrackInfo>& side) {
  std::vector<std::string> out;
  for (const auto& t : side) out.push_back(t.path);
  return out;
}

std::vector<std::string> texts(const Paths& paths, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(paths[i].string());
  return out;
}

// A rig with a tape in the deck and the cassette's file beside it.
struct RecordRig : EngineRig {
  fs::path cassette = home.path() / "mix.json";

  void insert(const Paths& side_a, const Paths& side_b, std::uint32_t length_min) {
    Json file = Json::object();
    file["tracks_b"] = Json::array();
    for (const auto& p : side_b) file["tracks_b"].push_back(p.string());
    file["name"] = "Mix";
    file["tracks"] = Json::array();
    for (const auto& p : side_a) file["tracks"].push_back(p.string());
    std::ofstream(cassette) << file.dump();
    send(cmd::InsertCassette{side_a, side_b, "Mix", length_min});
  }
  // As if a stream had interrupted the side at `index`, `position`.
  void park(std::size_t index, double position) {
    engine->state().resume_point = ResumePoint{index, position};
    std::lock_guard lock(app.first.player_status->mutex);
    app.first.player_status->status.is_radio = true;
    app.first.player_status->status.title = "Jazz/Soul: Live";
  }
  void record() { send(cmd::ToggleRecord{cassette}); }
  Json file() { return Json::parse(read_text(cassette)); }
  std::vector<fs::path> takes() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*recordings_dir(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs the engine in real time (the stream's reader is a real thread) until `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      run(100ms);
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
};

// A finished take of `seconds` of quiet tone in the recordings folder.
fs::path earlier_take(const std::string& name, double seconds) {
  fs::create_directories(*recordings_dir());
  auto take = create_wav_take(fs::path(*recordings_dir()) / name, std::nullopt);
  EXPECT_TRUE(take.has_value());
  append_wav_samples(**take, std::vector<float>(static_cast<std::size_t>(seconds * 88200), 0.1f));
  fs::path path = (*take)->path;
  finish_wav(std::move(*take));
  return path;
}

TEST(EngineRecord, CutTable) {
  struct Case {
    const char* what;
    std::size_t index;
    double position;
    bool earlier_take;       // track 2 is a take recorded before
    std::size_t kept;        // tracks left on the side
    ResumePoint resume;      // where a Stop takes the side up again
  };
  const Case cases[] = {
      {"barely heard: the track goes too", 2, 0.5, false, 2, {2, 0}},
      {"heard: the track stays whole", 2, 30, false, 3, {3, 0}},
      {"an earlier take is cut where it was left", 2, 30, true, 3, {3, 0}},
      {"at the very end of the side nothing is cut", 4, 200, false, 5, {4, 200}},
      {"past the side nothing is cut", 5, 0, false, 5, {5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordRig rig;
    Paths side = rig.tracks("t", 5);
    if (c.earlier_take) side[2] = earlier_take("old take.wav", 60);
    for (int i = 0; i < 5; ++i) rig.durations["t" + std::to_string(i)] = i == 4 ? 200.3 : 100;
    rig.durations["old take"] = 60;
    rig.insert(side, {}, 0);
    rig.park(c.index, c.position);
    rig.record();

    auto st = rig.status();
    ASSERT_TRUE(st.recording) << st.error.value_or("");
    const auto& s = rig.engine->state();
    EXPECT_EQ(paths_of(s.current_side), texts(side, c.kept));
    ASSERT_TRUE(s.resume_point);
    EXPECT_EQ(s.resume_point->index, c.resume.index);
    EXPECT_EQ(s.resume_point->position, c.resume.position);
    EXPECT_EQ(strings(rig.file()["tracks"]), texts(side, c.kept));
    if (c.kept < 5) {
      EXPECT_EQ(s.current_index, c.kept - 1);
      EXPECT_EQ(st.index, static_cast<std::int64_t>(c.kept - 1));
    }
    if (c.earlier_take) { EXPECT_EQ(fs::file_size(side[2]), 44u + 30u * 176400u); }
  }
}

TEST(EngineRecord, CutOnSideBRewritesOnlyItsList) {
  RecordRig rig;
  Paths a = rig.tracks("a", 2), b = rig.tracks("b", 3);
  rig.insert(a, b, 0);
  rig.send(cmd::FlipSide{false});
  rig.park(1, 0);
  rig.record();
  EXPECT_EQ(strings(rig.file()["tracks_b"]), texts(b, 1));
  EXPECT_EQ(strings(rig.file()["tracks"]), texts(a, 2));
  EXPECT_EQ(rig.file()["name"], "Mix");
  // The file comes back pretty, keys sorted.
  auto text = read_text(rig.cassette);
  EXPECT_LT(text.find("\"name\""), text.find("\"tracks\""));
  EXPECT_NE(text.find("\n  \"tracks_b\": ["), std::string::npos);
}

TEST(EngineRecord, FailedStartsCutNothing) {
  struct Case {
    const char* what;
    std::function<void(RecordRig&)> arrange;
    std::string error;  // its beginning
  };
  const Case cases[] = {
      {"no cassette named", [](RecordRig& r) { r.send(cmd::SetCassette{std::nullopt, 60}); },
       "Insert a cassette to record"},
      {"a 60-minute tape with 3599 s on the side",
       [](RecordRig& r) {
         r.durations["t0"] = 3500;
         r.durations["t1"] = 99;
         r.send(cmd::RescanMeta{});
       },
       "Tape is full"},
      {"a recordings folder that cannot be made",
       [](RecordRig& r) { std::ofstream(r.home.path() / "Spindrel Recordings") << "in the way"; },
       "create recordings dir: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordRig rig;
    Paths side = rig.tracks("t", 3);
    rig.insert(side, {}, 60);
    c.arrange(rig);
    const std::string before = read_text(rig.cassette);
    rig.park(1, 10);
    rig.record();
    auto st = rig.status();
    EXPECT_FALSE(st.recording);
    EXPECT_TRUE(st.error.value_or("").starts_with(c.error)) << st.error.value_or("<none>");
    EXPECT_EQ(rig.engine->state().current_side.size(), 3u);
    EXPECT_EQ(rig.engine->state().resume_point->index, 1u);
    EXPECT_EQ(read_text(rig.cassette), before);
    std::error_code ec;
    EXPECT_FALSE(fs::is_directory(*recordings_dir(), ec) && !fs::is_empty(*recordings_dir(), ec));
  }
}

TEST(EngineRecord, TakeNamesAndToggling) {
  RecordRig rig;
  rig.stamp = "2026/12/16 10:00:00";
  rig.insert(rig.tracks("t", 1), {}, 0);
  rig.park(1, 0);
  rig.record();
  auto first = rig.status();
  ASSERT_TRUE(first.recording) << first.error.value_or("");
  EXPECT_EQ(fs::path(*first.rec_path).filename(), "Jazz-Soul- Live 2026-12-16 10-00-00.wav");
  EXPECT_EQ(fs::path(*first.rec_path).parent_path(), fs::path(*recordings_dir()));

  rig.record();  // the second toggle finishes the take
  auto done = rig.status();
  EXPECT_FALSE(done.recording);
  EXPECT_EQ(done.rec_path, first.rec_path);
  EXPECT_EQ(fs::file_size(*done.rec_path), 44u);

  rig.record();  // a take in the same second keeps the first
  auto second = rig.status();
  ASSERT_TRUE(second.recording);
  EXPECT_NE(second.rec_path, first.rec_path);
  EXPECT_EQ(rig.takes().size(), 2u);

  rig.send(cmd::PlayIndex{0});  // a track load ends the stream: the take is finished and the flag falls
  EXPECT_FALSE(rig.status().recording);
  EXPECT_FALSE(rig.engine->state().recorder_slot->recorder);

  rig.record();  // without a stream: nothing starts
  EXPECT_FALSE(rig.status().recording);
  EXPECT_EQ(rig.takes().size(), 2u);
}

TEST(EngineRecord, CapFromTheRoomLeft) {
  struct Case {
    std::uint32_t length_min;
    double side_secs;
    std::optional<std::uint32_t> cap;
  };
  const Case cases[] = {{60, 3550, 8820000u}, {60, 3550.5, 8731800u}, {0, 99999, std::nullopt}};
  for (const auto& c : cases) {
    RecordRig rig;
    rig.durations["t0"] = c.side_secs;
    rig.insert(rig.tracks("t", 1), {}, c.length_min);
    rig.park(1, 0);
    rig.record();
    auto& rec = rig.engine->state().recorder_slot->recorder;
    ASSERT_TRUE(rec) << c.side_secs;
    EXPECT_EQ(rec->max_bytes, c.cap) << c.side_secs;
  }
}

// The front end adds a finished take to the tape and the queue only when it
// sees the take end; a Stop of the stream may come before that or after.
TEST(EngineRecord, StopOfTheStreamTakesUpTheTakeWhateverComesFirst) {
  struct Case {
    const char* what;
    std::size_t side_len;      // tracks on the tape
    std::optional<ResumePoint> parked;
    bool hand_off_first;       // the take reaches the queue before the Stop
    std::size_t take_index;    // where the take lands on the side
  };
  const Case cases[] = {
      {"stop after the hand-off", 3, ResumePoint{1, 30}, true, 2},
      {"stop during the take", 3, ResumePoint{1, 30}, false, 2},
      {"stop during the take, the whole side cut", 1, ResumePoint{0, 0.5}, false, 0},
      {"stop during the take on an empty tape", 0, std::nullopt, false, 0},
      {"stop after the hand-off on an empty tape", 0, std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordRig rig;
    for (std::size_t i = 0; i < c.side_len; ++i) rig.durations["t" + std::to_string(i)] = 100;
    rig.insert(rig.tracks("t", c.side_len), {}, 0);
    rig.engine->state().current_sink = *rig.output.create_sink();  // the stream's, playing
    rig.park(0, 0);
    if (c.parked) rig.engine->state().resume_point = c.parked;
    else rig.engine->state().resume_point.reset();
    rig.record();
    ASSERT_TRUE(rig.status().recording) << rig.status().error.value_or("");
    const std::string take = *rig.status().rec_path;

    auto hand_off = [&] { rig.send(cmd::Enqueue{{take}}); };
    if (c.hand_off_first) {
      rig.record();  // REC off: the take is finished
      hand_off();
      rig.send(cmd::Stop{});
    } else {
      rig.send(cmd::Stop{});  // finishes the take with the stream
      EXPECT_FALSE(rig.status().recording);
      hand_off();
    }

    auto st = rig.status();
    EXPECT_FALSE(st.is_radio);
    EXPECT_FALSE(st.playing);
    EXPECT_EQ(st.index, static_cast<std::int64_t>(c.take_index));
    ASSERT_EQ(st.queue.size(), c.take_index + 1);
    EXPECT_EQ(st.queue.back().path, take);
    EXPECT_EQ(st.title, fs::path(take).stem().string());
    EXPECT_EQ(st.position, 0);
    ASSERT_TRUE(rig.sink());
    EXPECT_TRUE(rig.sink()->is_paused());
    EXPECT_EQ(rig.engine->state().current_index, c.take_index);
  }
}

// --- real streams -------------------------------------------------------------

std::vector<std::uint8_t> station_body(const fs::path& dir, double seconds) {
  return StreamServer::read_file(testing::make_tone(dir / "station.mp3", seconds, {"-ac", "2", "-b:a", "128k"}));
}

std::optional<Json> ffprobe(const fs::path& path) {
  auto run = platform::run_process({{"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,sample_rate,channels,bits_per_sample:format=duration", "-of",
                                     "json", path.string()},
                                    std::nullopt,
                                    std::chrono::seconds(60)});
  if (!run || !run->success()) return std::nullopt;
  return Json::parse(run->out);
}

TEST(EngineRadioLive, RecordsACappedTakeOntoTheTape) {
  RecordRig rig;
  StreamServer server(station_body(rig.home.path(), 30), StreamServer::Mode::Paced);
  Paths side = rig.tracks("t", 3);
  rig.durations = {{"t0", 30}, {"t1", 27}, {"t2", 100}};
  rig.insert(side, {}, 1);  // a one-minute tape
  rig.send(cmd::PlayIndex{1});
  rig.set_position(10);

  rig.send(cmd::PlayRadio{server.url(), "Test FM"});
  auto st = rig.status();
  ASSERT_TRUE(st.is_radio) << st.error.value_or("");
  EXPECT_EQ(st.title, "Test FM");
  EXPECT_EQ(st.index, -1);
  ASSERT_TRUE(rig.run_until([&] { return rig.status().radio_buffer > 0; }));

  rig.record();  // t2 leaves the side; 30 + 27 s leave 3 s of tape
  st = rig.status();
  ASSERT_TRUE(st.recording) << st.error.value_or("");
  EXPECT_EQ(strings(rig.file()["tracks"]), texts(side, 2));
  ASSERT_TRUE(rig.run_until([&] { return !rig.status().recording; })) << "the take never filled the tape";
  st = rig.status();
  EXPECT_TRUE(st.is_radio);  // the stream plays on
  EXPECT_TRUE(st.playing);

  auto probe = ffprobe(*st.rec_path);
  ASSERT_TRUE(probe);
  const Json& stream = (*probe)["streams"][0];
  EXPECT_EQ(stream["codec_name"], "pcm_s16le");
  EXPECT_EQ(stream["sample_rate"], "44100");
  EXPECT_EQ(stream["channels"], 2);
  EXPECT_EQ(stream["bits_per_sample"], 16);
  EXPECT_DOUBLE_EQ(std::stod((*probe)["format"]["duration"].get<std::string>()), 3.0);

  rig.send(cmd::Stop{});  // back to the place after the side's last track
  st = rig.status();
  EXPECT_FALSE(st.is_radio);
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.index, 1);
}

TEST(EngineRadioLive, StreamThatEndsFinishesTheTake) {
  RecordRig rig;
  StreamServer server(station_body(rig.home.path(), 4), StreamServer::Mode::Paced);
  rig.insert({}, {}, 0);
  rig.send(cmd::PlayRadio{server.url(), "Short FM"});
  ASSERT_TRUE(rig.run_until([&] { return rig.status().radio_buffer > 0; }));
  rig.record();
  ASSERT_TRUE(rig.status().recording);
  ASSERT_TRUE(rig.run_until([&] { return !rig.status().recording; })) << "the take outlived its stream";
  auto path = *rig.status().rec_path;
  auto bytes = StreamServer::read_file(path);
  ASSERT_GT(bytes.size(), 44u);
  std::uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | std::uint32_t(bytes[43]) << 24;
  EXPECT_EQ(data + 44u, bytes.size());
}

// REC once the station has sent its last: the deck may still be playing the
// end of it, or have stopped. No take starts that nothing could ever feed.
TEST(EngineRadioLive, RecAfterTheStreamHasEndedStartsNoTake) {
  RecordRig rig;
  StreamServer server(station_body(rig.home.path(), 3), StreamServer::Mode::Paced);
  rig.insert({}, {}, 0);
  rig.send(cmd::PlayRadio{server.url(), "Gone FM"});
  ASSERT_TRUE(rig.status().is_radio) << rig.status().error.value_or("");
  // The reason is the stream's own end when it left one, else that it has ended.
  auto refused = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto before = rig.status().error;
    rig.record();
    auto st = rig.status();
    EXPECT_FALSE(st.recording);
    EXPECT_EQ(st.error, before.value_or("Nothing to record: the stream has ended"));
    EXPECT_TRUE(rig.takes().empty());
  };
  // The device renders nothing meanwhile, so all of the stream waits in the ring.
  auto finished = rig.engine->state().radio_finished;
  ASSERT_TRUE(finished);
  for (int i = 0; i < 3000 && !finished->load(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(finished->load()) << "the stream never ended";
  ASSERT_TRUE(rig.status().playing);
  refused("while its last seconds play");
  ASSERT_TRUE(rig.run_until([&] { return !rig.status().playing; }));
  refused("after it played out");
}

TEST(EngineRadioLive, FailedStreamStopsWithItsErrorInsteadOfMovingOn) {
  RecordRig rig;
  StreamServer server({}, StreamServer::Mode::Garbage);
  Paths side = rig.tracks("t", 3, 30.0);
  rig.durations = {{"t0", 30}, {"t1", 30}, {"t2", 30}};
  rig.insert(side, {}, 0);
  rig.send(cmd::PlayIndex{1});
  rig.set_position(12.5);
  rig.send(cmd::PlayRadio{server.url(), "Noise FM"});
  ASSERT_TRUE(rig.run_until([&] { return rig.status().error.has_value(); })) << "no error";
  rig.run(500ms);
  auto st = rig.status();
  EXPECT_TRUE(st.error->starts_with("radio stream failed: ")) << *st.error;
  EXPECT_FALSE(st.playing);
  EXPECT_TRUE(st.is_radio);
  EXPECT_EQ(st.title, "Noise FM");  // the parked side did not take over
  EXPECT_EQ(st.index, -1);

  // REC on the dead station starts nothing and leaves its failure in place.
  const std::string failure = *st.error;
  rig.record();
  st = rig.status();
  EXPECT_FALSE(st.recording);
  EXPECT_EQ(st.error, failure);
  EXPECT_TRUE(rig.takes().empty());

  rig.send(cmd::Stop{});  // takes up the interrupted track, paused where it was left
  st = rig.status();
  EXPECT_FALSE(st.is_radio);
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.index, 1);
  EXPECT_DOUBLE_EQ(st.position, 12.5);
}

// A take on a disk that fills: the write that fails ends it, the header
// counts exactly what reached the disk, and the deck is told why.
class EngineRadioFullDisk : public testing::PrivateMounts {};

TEST_F(EngineRadioFullDisk, ATakeEndsWhenTheDiskFills) {
  if (!in_private_mounts()) return;
  RecordRig rig;
  constexpr std::uint64_t ROOM = 200 * 1024;
  auto disk = testing::SmallDisk::mount(*recordings_dir(), 8u << 20);
  ASSERT_TRUE(disk.has_value()) << disk.error();
  auto left = disk->leave_free(ROOM);
  ASSERT_TRUE(left.has_value()) << left.error();
  StreamServer server(station_body(rig.home.path(), 30), StreamServer::Mode::Paced);
  rig.insert({}, {}, 0);
  rig.send(cmd::PlayRadio{server.url(), "Full FM"});
  ASSERT_TRUE(rig.run_until([&] { return rig.status().radio_buffer > 0; }));
  rig.record();
  ASSERT_TRUE(rig.status().recording) << rig.status().error.value_or("");
  ASSERT_TRUE(rig.run_until([&] { return !rig.status().recording; })) << "REC stayed lit on a full disk";

  auto st = rig.status();
  EXPECT_EQ(st.error, "write recording: No space left on device");
  EXPECT_TRUE(st.is_radio);  // the stream plays on
  auto bytes = StreamServer::read_file(*st.rec_path);
  ASSERT_GT(bytes.size(), 44u + 100'000u);
  EXPECT_LE(bytes.size(), ROOM);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  EXPECT_EQ(u32(40) + 44u, bytes.size()) << "the data size names what is on disk";
  EXPECT_EQ(u32(4) + 8u, bytes.size());
  EXPECT_EQ(u32(40) % 4, 0u) << "whole frames";
  rig.send(cmd::Stop{});
}

TEST(EngineRadio, RefusesUrlsThatAreNotStreams) {
  RecordRig rig;
  rig.send(cmd::PlayRadio{"file:///etc/passwd", "Local"});
  auto st = rig.status();
  EXPECT_FALSE(st.is_radio);
  EXPECT_FALSE(st.playing);
  EXPECT_TRUE(st.error.has_value());
  EXPECT_FALSE(rig.sink());
}

}  // namespace
}  // namespace spindrel
