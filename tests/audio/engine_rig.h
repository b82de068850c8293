#pragma once
// An engine driven by hand: a fake output rendered by an injected clock, and
// a probe that names tracks after their files with durations set by the test.
#include <map>

#include "audio/engine/engine.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace spindrel::testing {

struct EngineRig {
  TempHome home;
  std::pair<AppState, EngineHandles> app = make_app_state();
  FakeOutput output;
  std::chrono::nanoseconds clock{0};
  std::map<std::string, double> durations;
  std::string stamp = "2026-12-16 10.00.00";  // what `date` would print
  std::unique_ptr<Engine> engine;
  std::map<double, std::vector<std::uint8_t>> tones;

  EngineRig() {
    EngineDeps deps = engine_deps(app.second);
    deps.load_head_start = std::chrono::minutes(1);  // every load completes within the message
    deps.take_finish_wait = std::chrono::minutes(1);
    deps.take_create_wait = std::chrono::minutes(1);
    deps.probe_settle_wait = std::chrono::minutes(1);
    deps.now = [this] { return clock; };
    deps.probe = [this](const std::filesystem::path& p) {
      TrackInfo t;
      t.path = p.string();
      t.title = p.stem().string();
      auto it = durations.find(t.title);
      t.duration = it == durations.end() ? 1.0 : it->second;
      return t;
    };
    deps.stamp = [this] { return stamp; };
    engine = std::make_unique<Engine>(output, deps);
  }

  // Tracks "<prefix>0" .. "<prefix>n-1": one-second stereo tones.
  Paths tracks(const std::string& prefix, std::size_t n, double seconds = 1.0) {
    auto& bytes = tones[seconds];
    if (bytes.empty()) bytes = sine_wav(440, 0.5, seconds);
    Paths paths;
    for (std::size_t i = 0; i < n; ++i) {
      auto p = home.path() / (prefix + std::to_string(i) + ".wav");
      if (!std::filesystem::exists(p)) write_file(p, bytes);
      paths.push_back(p);
    }
    return paths;
  }

  // As the loop applies a message, with its tracks' probes let finish first.
  void send(PlayerCmd m) {
    engine->handle(std::move(m));
    engine->settle_probes();
    engine->tick();
  }
  // Lets time pass as the loop would: the device renders, the engine ticks.
  void run(std::chrono::milliseconds total) {
    using namespace std::chrono_literals;
    for (auto t = 0ms; t < total; t += 100ms) {
      clock += 100ms;
      output.advance(100ms);
      engine->tick();
    }
  }
  // Runs until the current track has ended and the engine moved on (or stopped).
  void finish_track() {
    using namespace std::chrono_literals;
    const auto loads = engine->state().loads;
    auto same = [&] { return engine->state().loads == loads && sink() && sink()->len() > 0; };
    for (int i = 0; i < 100 && same(); ++i) run(100ms);
    run(100ms);
  }
  PlayerStatus status() { return status_snapshot(app.first); }
  std::string title() { return status().title.value_or("<none>"); }
  Sink* sink() { return engine->state().current_sink.get(); }
  void set_position(double p) {
    std::lock_guard lock(app.first.player_status->mutex);
    app.first.player_status->status.position = p;
  }
};

}  // namespace spindrel::testing
