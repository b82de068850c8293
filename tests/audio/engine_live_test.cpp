// The real engine thread through the dispatcher, on SDL's dummy and disk
// drivers, and against a private sound server both through its own interface
// and through SDL's pulseaudio driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <complex>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/engine_loop.h"
#include "audio/source/equaliser.h"
#include "audio_fixtures.h"
#include "platform/process.h"
#include "shell/dispatcher.h"
#include "stream_server.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

// An engine thread of its own, ended by dropping every sender.
struct LiveEngine {
  TempHome home;
  testing::FakeApp app;
  std::optional<AppState> state;
  std::thread thread;

  // An empty driver leaves SDL_AUDIODRIVER unset: the sound server, if one answers.
  explicit LiveEngine(const char* driver) {
    if (*driver) setenv("SDL_AUDIODRIVER", driver, 1);
    else unsetenv("SDL_AUDIODRIVER");
    auto [s, handles] = make_app_state();
    state.emplace(std::move(s));
    thread = std::thread(audio_engine_loop, std::move(handles));
  }
  ~LiveEngine() {
    state.reset();
    thread.join();
  }

  Json call(std::string_view name, Json args = Json::object()) {
    // Through text, as the front end's arguments arrive.
    Reply r = run_command(*find_command(name), Json::parse(args.dump()), app, *state);
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // Polls `status` until `pred` holds; false after `limit`.
  template <typename P>
  bool wait_for(P pred, std::chrono::milliseconds limit = 8000ms) {
    for (auto t = 0ms; t < limit; t += 20ms) {
      if (pred(call("status"))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST(EngineLive, PlaysAQueueThroughTheDispatcher) {
  LiveEngine e("dummy");
  auto a = testing::make_tone(e.home.path() / "a.flac", 0.6);
  auto b = testing::make_tone(e.home.path() / "b.mp3", 3);
  const auto started = std::chrono::steady_clock::now();
  Json reply = e.call("load_queue", {{"paths", {a.string(), b.string()}}, {"start", 0}});
  EXPECT_TRUE(reply.contains("queue"));
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == true && s["position"].get<double>() > 0.1; }));
  // The tracks' records come in from the prober's threads.
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["queue"].size() == 2 && s["queue"][1]["format"] == "Mpeg"; }));
  Json s = e.call("status");
  EXPECT_EQ(s["index"], 0);
  EXPECT_EQ(s["title"], "a");
  // The first track ends and the second follows by itself.
  ASSERT_TRUE(e.wait_for([](const Json& s) {
    return s["index"] == 1 && s["playing"] == true && s["position"].get<double>() > 0.5;
  }));
  e.call("next_track");
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == false; }));
  EXPECT_EQ(e.call("status")["index"], 1);
  // Over a second was heard (all of a, half a second of b), and no more than
  // the time the test has run.
  const auto listened = e.call("status")["listen_secs"].get<std::uint64_t>();
  const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  EXPECT_GE(listened, 1u);
  EXPECT_LE(listened, static_cast<std::uint64_t>(ran.count()) + 1);
}

TEST(EngineLive, PlaysARadioStreamAndGoesBackToTheTape) {
  LiveEngine e("dummy");
  auto mp3 = testing::make_tone(e.home.path() / "station.mp3", 30, {"-ac", "2", "-b:a", "128k"});
  testing::StreamServer server(testing::StreamServer::read_file(mp3), testing::StreamServer::Mode::Paced);
  auto a = testing::make_tone(e.home.path() / "a.flac", 5);
  e.call("load_queue", {{"paths", {a.string()}}, {"start", 0}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["position"].get<double>() > 0.2; }));

  e.call("play_radio", {{"url", server.url()}, {"name", "Test FM"}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["is_radio"] == true; }));
  Json s = e.call("status");
  EXPECT_EQ(s["title"], "Test FM");
  EXPECT_EQ(s["index"], -1);
  EXPECT_EQ(s["playing"], true);
  EXPECT_EQ(s["queue"].size(), 1u);
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["radio_buffer"].get<double>() > 0; }, 30000ms))
      << e.call("status").dump();
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["position"].get<double>() > 0.2; }, 30000ms));

  e.call("stop");
  // The stream's flag falls first; the interrupted track is loaded and put
  // back at its place right after.
  ASSERT_TRUE(e.wait_for([](const Json& s) {
    return s["is_radio"] == false && s["index"] == 0 && s["position"].get<double>() > 0.2;
  }));
  s = e.call("status");
  EXPECT_EQ(s["title"], "a");
  EXPECT_EQ(s["index"], 0);
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(s["radio_buffer"], 0.0);
}

TEST(EngineLive, ADamagedFileShowsTheWholeErrorChain) {
  LiveEngine e("dummy");
  auto bad = e.home.path() / "bad.ogg";
  std::ofstream(bad) << "OggS but not really an ogg stream";
  e.call("load_queue", {{"paths", {bad.string()}}, {"start", 0}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["error"].is_string(); }));
  std::string error = e.call("status")["error"];
  EXPECT_EQ(error.rfind("decode: ", 0), 0u) << error;
  EXPECT_NE(error.find("; ffmpeg fallback: ffmpeg failed: "), std::string::npos) << error;
  EXPECT_EQ(e.call("status")["playing"], false);
}

// A driver named in SDL_AUDIODRIVER that does not open: its error is shown,
// and the deck still takes a tape.
TEST(EngineLive, WithoutAnOutputTheErrorIsShownAndTheDeckStillWorks) {
  LiveEngine e("no-such-driver");
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["error"].is_string(); }));
  std::string error = e.call("status")["error"];
  EXPECT_EQ(error.rfind("no audio output: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 17u);
  auto tone = testing::make_tone(e.home.path() / "a.flac", 2);
  e.call("load_queue", {{"paths", {tone.string()}}, {"start", 0}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["queue"].size() == 1; }));
  Json s = e.call("status");
  EXPECT_EQ(s["playing"], false);
  EXPECT_NE(s["error"].get<std::string>().find("no audio output: "), std::string::npos) << s.dump();
  EXPECT_EQ(s["volume"], 0.8);
}

// A PulseAudio daemon of the test's own, under a private runtime folder, with
// one null sink that suspends after a second without a stream playing into it.
class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& root) : runtime_(root / "run") {
    for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    unsetenv("PULSE_SERVER");
    const auto script = root / "server.pa";
    // Anonymous: the clients' homes change under the test, and with them the cookie's place.
    std::ofstream(script) << "load-module module-null-sink sink_name=test_sink\n"
                             "load-module module-native-protocol-unix auth-anonymous=1\n"
                             "load-module module-suspend-on-idle timeout=1\n"
                             "set-default-sink test_sink\n";
    auto started = platform::run_process(
        {{"sh", "-c",
          "exec pulseaudio -n -F \"$1\" --daemonize=yes --exit-idle-time=-1 --log-target=file:\"$2\" "
          "</dev/null >/dev/null 2>&1",
          "sh", script.string(), (root / "pulse.log").string()},
         std::nullopt,
         std::chrono::seconds(60)});
    if (!started) why_ = started.error();
    else if (!started->success()) why_ = "pulseaudio did not start (" + std::to_string(started->exit_status) + ")";
    else if (sink_state().empty()) why_ = "pulseaudio started but answers no pactl";
  }
  ~PulseServer() {
    (void)platform::run_process({{"pulseaudio", "--kill"}, std::nullopt, std::chrono::seconds(20)});
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Empty when the server runs; else why it does not.
  const std::string& why_not() const { return why_; }

  // RUNNING, IDLE or SUSPENDED; empty when the server cannot be asked.
  std::string sink_state() {
    auto r = platform::run_process({{"pactl", "list", "sinks", "short"}, std::nullopt, std::chrono::seconds(20)});
    if (!r || !r->success()) return "";
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("test_sink") == std::string::npos) continue;
      return line.substr(line.find_last_of(" \t") + 1);
    }
    return "";
  }
  // Polls until the sink is in `state`; generous, so a loaded machine does not fail it.
  bool wait_for(const std::string& state, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      if (sink_state() == state) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  std::filesystem::path runtime_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string why_;
};

// Environment variables put back as they were when the object goes.
class SavedEnv {
 public:
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Standard error of this process into a file while the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { release(); }
  std::string release() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// No sound server and no sound card (ALSA without a configuration finds no
// device): one plain line on standard error and in the status, none of the
// libraries' own. The deck still takes the tape, and once a sound server
// runs the next play is heard through it.
TEST(EngineLive, ASoundServerStartedLaterIsFoundAtTheNextPlay) {
  TempHome files;
  const auto runtime = files.path() / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::ofstream(files.path() / "alsa.conf") << "";
  SavedEnv saved({"XDG_RUNTIME_DIR", "PULSE_SERVER", "ALSA_CONFIG_PATH"});
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("PULSE_SERVER");
  setenv("ALSA_CONFIG_PATH", (files.path() / "alsa.conf").c_str(), 1);
  auto tone = testing::make_tone(files.path() / "long.flac", 60);
  {
    std::optional<CapturedStderr> err(std::in_place, files.path() / "stderr");
    LiveEngine e("");
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["error"].is_string(); }));
    EXPECT_EQ(e.call("status")["error"], "no sound output found: start PulseAudio or PipeWire");
    EXPECT_EQ(err->release(), "[audio] no sound output found: start PulseAudio or PipeWire\n");
    // A play is tried again, and said again, in a line of its own.
    err.emplace(files.path() / "stderr-play");
    e.call("load_queue", {{"paths", {tone.string()}}, {"start", 0}});
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["queue"].size() == 1 && s["error"].is_string(); }));
    EXPECT_EQ(e.call("status")["playing"], false);
    const std::string said = err->release();
    EXPECT_NE(said.find("no sound output found: start PulseAudio or PipeWire\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("ALSA"), std::string::npos) << said;
    err.reset();

    PulseServer server(files.path());
    if (!server.why_not().empty()) GTEST_SKIP() << "no PulseAudio here: " << server.why_not();
    e.call("play");
    EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == true && s["position"].get<double>() > 0.3; },
                           30000ms))
        << e.call("status").dump();
    EXPECT_TRUE(e.call("status")["error"].is_null());
  }
}

// The sound server's sink suspends whenever nothing plays (nothing loaded,
// stopped, paused), and plays again when asked.
TEST(EngineLive, TheSoundServerSuspendsWhileNothingPlays) {
  TempHome files;
  PulseServer server(files.path());
  if (!server.why_not().empty()) GTEST_SKIP() << "no PulseAudio here: " << server.why_not();
  LiveEngine e("pulseaudio");
  auto tone = testing::make_tone(files.path() / "long.flac", 120);
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s.contains("volume"); }));
  EXPECT_TRUE(e.call("status")["error"].is_null()) << e.call("status").dump();
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "nothing loaded: " << server.sink_state();

  e.call("load_queue", {{"paths", {tone.string()}}, {"start", 0}});
  EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["position"].get<double>() > 0.3; }));

  e.call("stop");
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "stopped: " << server.sink_state();
  e.call("play");
  EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == true && s["position"].get<double>() > 0.3; }));

  e.call("pause");
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "paused: " << server.sink_state();
  const double held = e.call("status")["position"].get<double>();
  e.call("play");
  EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
  // It goes on from where it was paused.
  ASSERT_TRUE(e.wait_for([&](const Json& s) { return s["position"].get<double>() > held + 0.3; }));
}

// What the sink plays, as the server's monitor of it hears it: mono floats,
// from the moment it is made (parec, ended when it goes).
class MonitorRecording {
 public:
  MonitorRecording() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"parec", "-d", "test_sink.monitor", "--raw", "--format=float32le", "--channels=1",
                          "--rate=44100", "--latency-msec=10", nullptr};
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mutex_);
        bytes_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~MonitorRecording() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    std::vector<float> out(bytes_.size() / sizeof(float));
    // Nothing recorded yet leaves `out` without storage to copy to.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
    return out;
  }
  // The samples once more than `n` of them are louder than `level`; what
  // there is after `limit` (generous: only a machine that hangs gets there).
  std::vector<float> until_loud(std::size_t n, float level = 0.05f, std::chrono::milliseconds limit = 20000ms) {
    return until([&](const std::vector<float>& x) {
      return std::count_if(x.begin(), x.end(), [&](float v) { return std::fabs(v) > level; }) > static_cast<long>(n);
    }, limit);
  }
  // Whether the monitor delivers at all (it is silent while the sink is).
  bool delivering(std::chrono::milliseconds limit = 20000ms) {
    return until([](const std::vector<float>& x) { return x.size() >= 441; }, limit).size() >= 441;
  }

 private:
  template <typename Done>
  std::vector<float> until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto x = samples();
      if (done(x) || std::chrono::steady_clock::now() > end) return x;
      std::this_thread::sleep_for(20ms);
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string bytes_;
};

// The newest `n` samples of `x`.
std::vector<float> newest(const std::vector<float>& x, std::size_t n) {
  return {x.end() - static_cast<std::ptrdiff_t>(std::min(n, x.size())), x.end()};
}

// Power of `freq` in `x` (Goertzel), per sample.
double tone_power(const std::vector<float>& x, double freq) {
  const double w = 2 * M_PI * freq / 44100, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return x.empty() ? 0 : (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(x.size()) * x.size());
}

// Through the server's own interface: a pause corks the stream (the sink
// suspends) and playing goes on from where it was, a seek is heard where the
// deck says it is, and the volume reaches the sink once (the server applies it).
TEST(EngineLive, TheSoundServerStreamCorksSeeksAndTakesTheVolume) {
  TempHome files;
  PulseServer server(files.path());
  if (!server.why_not().empty()) GTEST_SKIP() << "no PulseAudio here: " << server.why_not();
  // 440 Hz up to 10.5 s, 1760 Hz after.
  constexpr double SWITCH = 10.5;
  auto song = testing::write_file(
      files.path() / "two.wav", testing::wav_bytes(44100, 2, 44100 * 30, [](std::size_t f, unsigned) {
        const double t = f / 44100.0;
        return static_cast<std::int16_t>(std::lround(0.4 * 32767 * std::sin(2 * M_PI * (t < SWITCH ? 440 : 1760) * t)));
      }));
  LiveEngine e("");
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s.contains("volume"); }));
  ASSERT_TRUE(e.call("status")["error"].is_null()) << e.call("status").dump();
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "nothing loaded: " << server.sink_state();

  e.call("set_volume", {{"value", 1.0}});
  e.call("load_queue", {{"paths", {song.string()}}, {"start", 0}});
  EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["position"].get<double>() > 0.5; }));
  const double loud = std::sqrt(tone_power(newest(MonitorRecording().until_loud(22050), 11025), 440));

  e.call("pause");
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "paused: " << server.sink_state();
  const double held = e.call("status")["position"].get<double>();
  {
    // The sound comes back where it stopped, fading in: in its first period
    // it is still well below full level, with no jump from silence to
    // mid-wave (a click). (The monitor may miss the fade's first frames: the
    // server rewinds what its sink had rendered of the silence.)
    MonitorRecording back;
    ASSERT_TRUE(back.delivering()) << "the paused sink's monitor gives nothing";
    e.call("play");
    auto x = back.until_loud(4410);
    auto onset = std::find_if(x.begin(), x.end(), [](float v) { return std::fabs(v) > 0.002f; });
    ASSERT_GT(x.end() - onset, 100) << "nothing was heard after the pause";
    float first_period = 0;
    for (auto it = onset; it != onset + 100; ++it) first_period = std::max(first_period, std::fabs(*it));
    EXPECT_LT(first_period, 0.25f) << "the sound came back at full level (0.4) at once";
  }
  EXPECT_TRUE(server.wait_for("RUNNING")) << server.sink_state();
  ASSERT_TRUE(e.wait_for([&](const Json& s) { return s["position"].get<double>() > held + 0.3; }));
  EXPECT_LT(e.call("status")["position"].get<double>(), held + 5) << "it went on from " << held;

  // Seeking to just before the switch: once the deck shows the place after
  // it, the sink plays the second tone only.
  e.call("seek", {{"secs", SWITCH - 0.5}});
  ASSERT_TRUE(e.wait_for([&](const Json& s) { return s["position"].get<double>() >= SWITCH + 0.1; }));
  auto heard = MonitorRecording().until_loud(8820);
  ASSERT_GT(heard.size(), 2000u);
  EXPECT_GT(tone_power(heard, 1760), 100 * tone_power(heard, 440)) << "the sink still plays what came before the seek";

  e.call("set_volume", {{"value", 0.25}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["volume"].get<double>() == 0.25; }));
  e.call("seek", {{"secs", 1.0}});
  ASSERT_TRUE(e.wait_for([](const Json& s) { return s["position"].get<double>() > 1.2; }));
  const double quiet = std::sqrt(tone_power(newest(MonitorRecording().until_loud(22050, 0.02f), 11025), 440));
  ASSERT_GT(loud, 0);
  EXPECT_NEAR(quiet / loud, 0.25, 0.03);

  e.call("stop");
  EXPECT_TRUE(server.wait_for("SUSPENDED")) << "stopped: " << server.sink_state();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

TEST(EngineLive, TheEqualiserGainReachesTheDevice) {
  TempHome files;
  auto raw = files.path() / "out.raw";
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  auto tone = testing::write_file(files.path() / "k.wav", testing::sine_wav(1000, 0.2, 1.5));
  {
    LiveEngine e("disk");
    e.call("set_volume", {{"value", 1.0}});
    e.call("set_eq", {{"bands", {0, 0, 0, 0, 0, 12, 0, 0, 0, 0}}, {"on", true}});
    e.call("load_queue", {{"paths", {tone.string()}}, {"start", 0}});
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == true; }));
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == false; }));
    e.call("set_eq", {{"bands", Json::array()}, {"on", false}});
    e.call("load_queue", {{"paths", {tone.string()}}, {"start", 0}});
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == true; }));
    ASSERT_TRUE(e.wait_for([](const Json& s) { return s["playing"] == false; }));
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));

  BiquadCoeffs c = band_coeffs(1000, 12, 44100);
  const std::complex<double> z = std::polar(1.0, -2 * M_PI * 1000 / 44100);
  auto d = [](float v) { return static_cast<double>(v); };
  double gain = std::abs((d(c.b0) + d(c.b1) * z + d(c.b2) * z * z) / (1.0 + d(c.a1) * z + d(c.a2) * z * z));
  const double plain = 0.2 / std::sqrt(2.0);

  // RMS over 100 ms windows: one cluster per run.
  std::vector<double> loud, quiet;
  const std::size_t window = 4410 * 2;
  for (std::size_t i = 0; i + window <= out.size(); i += window) {
    double r = testing::rms(out.data() + i, window);
    if (r > plain * gain * 0.8) loud.push_back(r);
    else if (r > plain * 0.8 && r < plain * 1.2) quiet.push_back(r);
  }
  ASSERT_GE(loud.size(), 8u);
  ASSERT_GE(quiet.size(), 8u);
  EXPECT_NEAR(median(loud), plain * gain, plain * gain * 0.01);
  EXPECT_NEAR(median(quiet), plain, plain * 0.01);
}

}  // namespace
}  // namespace spindrel
