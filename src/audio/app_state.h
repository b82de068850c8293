#pragma once
// The state shared by the engine thread, the audio output and the command
// workers. Built once by start_audio_engine and kept until the process ends.
#include <fftw3.h>

#include <array>
#include <atomic>
#include <condition_variable>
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

// The analysis reads the newest 2048 samples heard. An output that buffers
// ahead of the speaker (the sound server's stream) is up to half a second
// ahead of what is heard, so the ring keeps that much more.
inline constexpr std::size_t VIZ_WINDOW = 2048;
inline constexpr std::size_t VIZ_RING_CAPACITY = VIZ_WINDOW + 65536;
inline constexpr std::array<float, 10> EQ_BAND_FREQS = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct EqParams {
  std::array<float, 10> gains{};
  bool on = false;
};

// The published queue's JSON forms. They are built by the first status
// reader that needs one, never by the engine thread that publishes the queue:
// a long queue's forms take longer than one of the engine's ticks.
class QueueForms {
 public:
  QueueForms() = default;
  explicit QueueForms(std::vector<TrackInfo> tracks) : tracks_(std::move(tracks)) {}
  const Json& json() const;
  const std::string& text() const;

 private:
  std::vector<TrackInfo> tracks_;
  mutable std::once_flag json_once_, text_once_;
  mutable Json json_;
  mutable std::string text_;
};

struct SharedStatus {
  std::mutex mutex;
  PlayerStatus status;
  // Raised after the engine handled a message or moved to another track, and
  // after a tag write: a reader that sleeps while nothing plays waits on it.
  std::mutex signal_mutex;
  std::condition_variable_any signal;
  std::uint64_t changes = 0;
  // The queue's JSON forms, replaced whenever the queue changes, so that a
  // status poll serialises a long queue once per change at most.
  std::shared_ptr<const QueueForms> queue_forms = std::make_shared<const QueueForms>();
  // Counts the changes of the queue, so that a window that holds the queue
  // already can ask for the rest of the status alone.
  std::uint64_t queue_gen = 0;
};

// Raises `changes` and wakes whoever waits on `signal`.
void note_status_change(SharedStatus& shared);

// Replaces the published queue and its JSON forms (built later, by their
// first reader). `with` runs under the same lock for further fields. The
// generation moves only when the tracks differ from those published.
void set_queue(SharedStatus& shared, std::vector<TrackInfo> queue,
               const std::function<void(PlayerStatus&)>& with = nullptr);

// The newest samples of the signal playing, for the visualiser. The audio
// callback only ever tries its lock: it never waits for an analysis.
struct VizRing {
  std::mutex mutex;
  SampleRing samples{VIZ_RING_CAPACITY};
  // Samples a second the newest ones were tapped at (the source's rate).
  unsigned rate = 44100;
  // Seconds the output is ahead of what is heard; set by the engine thread
  // for the output it owns, empty without one.
  std::function<double()> unheard;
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
// written once for the current queue: what a bridge that sends text should use.
std::string status_reply_text(const AppState& state, std::optional<std::uint64_t> known_gen = std::nullopt);
void apply_eq(const AppState& state, const std::vector<float>& bands, bool on);

}  // namespace spindrel
