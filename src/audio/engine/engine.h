#pragma once
// The engine thread's own state and the handling of every message. The loop
// (engine_loop.cpp) receives messages and calls handle() and tick(); tests
// drive an Engine directly over a fake output and an injected clock.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/app_state.h"
#include "audio/decode/load_track.h"
#include "audio/engine/side_prober.h"
#include "audio/output/audio_output.h"
#include "audio/radio/radio_stream.h"
#include "audio/record/wav_recorder.h"
#include "audio/source/playback_source.h"

namespace spindrel {

// Where a side interrupted by a radio stream continues. `index` may equal the
// side's length: the place after its last track.
struct ResumePoint {
  std::size_t index = 0;
  double position = 0;
};

struct EngineState {
  std::vector<TrackInfo> current_side;
  std::vector<TrackInfo> other_side;
  std::size_t current_index = 0;
  std::size_t other_side_index = 0;
  bool on_side_b = false;
  std::uint32_t tape_length_min = 0;
  std::vector<std::size_t> shuffle_stack;
  std::unique_ptr<Sink> current_sink;
  // The current track's file, still being opened: current_sink waits for it, empty.
  std::optional<PendingLoad> pending_load;
  std::uint64_t loads = 0;  // tracks loaded so far: a new sink may reuse the old one's address
  std::optional<std::string> sink_path;  // the file current_sink plays
  std::shared_ptr<PcmRing> radio_ring;
  std::shared_ptr<RadioOutcome> radio_outcome;  // of the stream that plays, for its end
  // Raised, under the recorder slot, once that stream's reader has read its
  // last: a take started after it would never be fed.
  std::shared_ptr<std::atomic<bool>> radio_finished;
  std::uint64_t radio_id = 0;                    // takes of that stream carry it
  std::shared_ptr<RecorderSlot> recorder_slot = std::make_shared<RecorderSlot>();
  std::optional<ResumePoint> resume_point;
  // The take recorded from the stream that plays, from its start on.
  std::optional<std::string> stream_take;
  // A take whose stream was stopped before the front end added it to the
  // side: when it arrives in the queue, it is the track the deck holds.
  std::optional<std::string> awaited_take;
  float sink_volume = 0.8f;
  bool auto_advance = false;
  double listen_accum = 0;
  std::chrono::nanoseconds last_tick{0};
};

struct EngineDeps {
  std::shared_ptr<SharedStatus> player_status;
  EqTap tap;
  // Monotonic time; the steady clock unless a test injects its own.
  std::function<std::chrono::nanoseconds()> now;
  // The metadata probe, run on the prober's threads: the probe cache unless
  // a test injects its own.
  std::function<TrackInfo(const std::filesystem::path&)> probe;
  // What a track shows until its probe is done, without touching the file:
  // the record of its last probe, else one named after the file.
  std::function<TrackInfo(const std::filesystem::path&)> provisional;
  // A track has played to its end, which lay at `secs`: the probe cache keeps
  // that length (unless a test injects its own), and gives it back for the
  // track's next load in place of the decoder's estimate.
  std::function<void(const std::string& path, double secs)> settle_length;
  std::function<std::optional<double>(const std::string& path)> played_length;
  // The stamp in a take's name; `date` unless a test injects its own.
  std::function<std::string()> stamp;
  // When the radio reader gives up on a stream; tests shorten them.
  RadioLimits radio_limits;
  // How long a load waits for its file to open before the engine goes on
  // without it (the track then starts when it has opened). Tests that drive
  // the engine by hand make it long, so that every load completes at once.
  std::chrono::milliseconds load_head_start{250};
  // How long ending a take waits for its file's last writes; a failure
  // found later still reaches the status. Tests make it long.
  std::chrono::milliseconds take_finish_wait{250};
  // How long starting a take waits for its file to be made.
  std::chrono::milliseconds take_create_wait{1000};
  // How long a handler that needs the sides' durations waits for their
  // probes; a probe held up by a file that does not answer keeps its guess.
  std::chrono::milliseconds probe_settle_wait{1000};
};

// "YYYY-MM-DD HH.MM.SS" from `date`, else the Unix time in seconds.
std::string recording_stamp();

// Fills the defaults of `now`, `probe`, `provisional` and `stamp`.
EngineDeps engine_deps(const EngineHandles& handles);

class Engine {
 public:
  Engine(AudioOutput& output, EngineDeps deps);
  ~Engine();

  void handle(PlayerCmd message);
  // True when the tick changed more than the position: it moved on from a
  // track that ended (or stopped there), or probed records came in.
  bool tick();
  // Whether ticks would find nothing to do until the next message: no probe
  // records on their way, and no sink, or one that neither plays nor may run
  // out into the next track.
  bool at_rest();
  // The time spent at rest counts as nothing for the next tick.
  void end_rest() { s_.last_tick = deps_.now(); }
  // Waits until every path handed to the prober has its record, and takes
  // them in. Only what needs the durations at once waits (a mirrored flip,
  // the start of a take); tests use it to see a load complete.
  void settle_probes();
  // A track's file is being opened: ticks should come soon.
  bool loading() const { return s_.pending_load.has_value(); }

  EngineState& state() { return s_; }

 private:
  bool take_up_awaited_take();
  // settle_probes, for deps_.probe_settle_wait at most.
  void settle_probes_briefly();
  // handlers, one per message
  void on(cmd::LoadQueue& m);
  void on(cmd::Enqueue& m);
  void on(cmd::PlayIndex& m);
  void on(cmd::Next& m);
  void on(cmd::Prev& m);
  void on(cmd::Play& m);
  void on(cmd::Pause& m);
  void on(cmd::Stop& m);
  void on(cmd::SetVolume& m);
  void on(cmd::Seek& m);
  void on(cmd::RescanMeta& m);
  void on(cmd::SetCassette& m);
  void on(cmd::SetTapeMode& m);
  void on(cmd::SetShuffle& m);
  void on(cmd::SetRepeat& m);
  void on(cmd::PlayRadio& m);
  void on(cmd::ToggleRecord& m);
  void on(cmd::InsertCassette& m);
  void on(cmd::RestoreCassette& m);
  void on(cmd::RestoreQueue& m);
  void on(cmd::LoadCassette& m);
  void on(cmd::FlipSide& m);
  void on(cmd::ResyncCassette& m);

  // routines shared by the handlers
  // Records to show at once for `paths`; the prober brings the real ones.
  std::vector<TrackInfo> provisional_tracks(const Paths& paths) const;
  // Hands the side's paths at places first, first + 1, ... to the prober.
  void probe_later(bool side_b, std::size_t first, Paths paths, std::size_t start = 0);
  // The records of sides that replace the loaded ones: what the prober finds
  // within a short head start, else provisional ones, whose probes go on.
  // Whatever it still does for the old sides is dropped. The side that will
  // play (B when `b_first`) is probed first, from `start` on.
  struct NewSides {
    std::vector<TrackInfo> a, b;
  };
  NewSides replace_sides(const Paths& side_a, const Paths& side_b, bool b_first, std::size_t start);
  // Takes in the records the prober has done; the queue is published again
  // when they are all in.
  // Takes the records probed since the last call; true when there were any.
  bool take_probed();
  void publish_queue(const std::vector<TrackInfo>& side, std::size_t index);
  void load(std::size_t index, bool paused);
  // Seeks the current track, also one whose file is still opening.
  std::expected<double, std::string> seek_current(double secs);
  // The sink holds a track, playing, paused or on its way.
  bool sink_holds();
  void play(std::size_t j);
  void release_sink();
  void clear_visualiser();
  void blank_status(bool empty_queue);
  void rebuild_shuffle(std::size_t j);
  std::size_t clamp(std::size_t x) const;
  void choose_sides(std::vector<TrackInfo> a, std::vector<TrackInfo> b, bool on_b);
  void end_of_track();
  // The track in the sink has played to its end: the status, both sides and
  // the probe cache take what was played as its length.
  void settle_length();
  void stop_at_end();
  // Finishes the take in the recorder slot, if any; `recording` falls.
  void end_take();
  // Whether a radio stream that has run out failed before any audio came; its
  // error goes to `error` either way.
  bool radio_failed_to_start();
  // The cut of the side a take starts on, and the room the tape has left.
  struct Cut {
    std::size_t keep = 0;                  // entries that stay on the side
    std::optional<std::size_t> trim;       // an earlier take cut at the resume position
  };
  std::optional<Cut> plan_cut() const;
  void apply_cut(const Cut& cut, const std::optional<std::filesystem::path>& cassette_file);
  std::optional<std::uint32_t> take_cap(double side_secs, std::uint32_t length_min) const;
  template <typename F>
  auto with_status(F&& f) {
    std::lock_guard lock(deps_.player_status->mutex);
    return f(deps_.player_status->status);
  }

  AudioOutput& output_;
  EngineDeps deps_;
  EngineState s_;
  bool queue_stale_ = false;  // the current side holds records the queue does not show yet
  std::shared_ptr<SideProber> prober_;
};

}  // namespace spindrel
