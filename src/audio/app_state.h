#pragma once
// The state shared by the engine thread, the audio output and the command
// workers. Built once by start_audio_engine and kept until the process ends.
#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/channel.h"
#include "audio/player_cmd.h"
#include "audio/sample_ring.h"
#include "model/player_status.h"

namespace spindrel {

inline constexpr std::size_t VIZ_RING_CAPACITY = 2048;
inline constexpr std::array<float, 10> EQ_BAND_FREQS = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct EqParams {
  std::array<float, 10> gains{};
  bool on = false;
};

struct SharedStatus {
  std::mutex mutex;
  PlayerStatus status;
  // The queue's JSON form, rebuilt whenever the queue changes, so that a
  // status poll never serialises a long queue again.
  std::shared_ptr<const Json> queue_json = std::make_shared<const Json>(Json::array());
  std::shared_ptr<const std::string> queue_text = std::make_shared<const std::string>("[]");
  // Counts the changes of the queue, so that a window that holds the queue
  // already can ask for the rest of the status alone.
  std::uint64_t queue_gen = 0;
};

// Replaces the published queue and its JSON form; the JSON is built before
// the lock is taken. `with` runs under the same lock for further fields. The
// generation moves only when the tracks differ from those published.
void set_queue(SharedStatus& shared, std::vector<TrackInfo> queue,
               const std::function<void(PlayerStatus&)>& with = nullptr);

// The newest samples of the signal playing, for the visualiser. The audio
// callback only ever tries its lock: it never waits for an analysis.
struct VizRing {
  std::mutex mutex;
  SampleRing samples{VIZ_RING_CAPACITY};
};

struct SharedEq {
  std::mutex mutex;
  EqParams params;
};

// A planned 512-point forward FFT; the plan is never changed after planning.
struct FftPlan {
  static constexpr int N = 512;
  fftwf_complex* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;
  std::mutex mutex;  // the plan's buffers are used by one caller at a time
  FftPlan();
  ~FftPlan();
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;
};

struct AppState {
  Channel<PlayerCmd>::Sender cmd_tx;
  std::shared_ptr<SharedStatus> player_status;
  std::shared_ptr<VizRing> viz_ring;
  std::shared_ptr<FftPlan> fft_plan;
  std::shared_ptr<SharedEq> eq_params;
  std::shared_ptr<std::atomic<std::uint64_t>> eq_gen;

  void send(PlayerCmd message) const { cmd_tx.send(std::move(message)); }
};

// What the engine thread receives: the channel's receiving end and its own
// references to the shared objects (not the FFT plan).
struct EngineHandles {
  Channel<PlayerCmd>::Receiver rx;
  std::shared_ptr<SharedStatus> player_status;
  std::shared_ptr<VizRing> viz_ring;
  std::shared_ptr<SharedEq> eq_params;
  std::shared_ptr<std::atomic<std::uint64_t>> eq_gen;
};

// The shared state without a running engine thread; tests drive the engine
// loop themselves with the handles.
std::pair<AppState, EngineHandles> make_app_state();

// Builds the state and starts the detached engine thread.
AppState start_audio_engine();

PlayerStatus status_snapshot(const AppState& state);
// The `status` reply: the snapshot's JSON form with the cached queue. With
// `known_gen`, the queue generation the caller holds, the reply also carries
// "queue_gen", and its "queue" is null while that generation is current.
Json status_reply_json(const AppState& state, std::optional<std::uint64_t> known_gen = std::nullopt);
// The same reply as compact text, with the queue's text spliced in as it was
// written at the last change: what a bridge that sends text should use.
std::string status_reply_text(const AppState& state, std::optional<std::uint64_t> known_gen = std::nullopt);
void apply_eq(const AppState& state, const std::vector<float>& bands, bool on);

}  // namespace spindrel
