#pragma once
// Sinks and the mixer that renders them. A sink plays its appended sources one
// after the other with its own volume and pause; the mixer adds every sink
// into the device's buffer. The mixer is device-neutral: the SDL output calls
// render() from its audio callback, the fake output from the test's clock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output/source.h"

struct SwrContext;

namespace spindrel {

struct DeviceFormat {
  unsigned channels = 2;
  unsigned sample_rate = 44100;
};

// A source with its conversion to the device format.
class ConvertedSource {
 public:
  ConvertedSource(std::unique_ptr<Source> source, DeviceFormat device);
  ~ConvertedSource();
  ConvertedSource(const ConvertedSource&) = delete;
  ConvertedSource& operator=(const ConvertedSource&) = delete;

  // Adds up to `frames` device frames, scaled by `gain`, into `out`; answers
  // the frames produced. Fewer than asked means the source has ended.
  std::size_t mix_into(float* out, std::size_t frames, float gain);
  std::expected<double, std::string> seek(double secs);
  double position() const;

 private:
  std::size_t pull(float* out, std::size_t frames);
  void reset_converter();

  std::unique_ptr<Source> source_;
  DeviceFormat device_;
  unsigned in_channels_;
  unsigned in_rate_;
  bool direct_;  // same rate and channel count: no converter needed
  SwrContext* swr_ = nullptr;
  std::vector<float> in_buf_;
  std::vector<float> out_buf_;
  bool source_ended_ = false;
  double base_secs_ = 0;            // where the last seek landed
  std::uint64_t frames_played_ = 0;  // device frames since then
};

// The renderer only tries this state's lock and never grows or shrinks its
// lists: their room is reserved up front and kept when they are emptied.
struct SinkState {
  static constexpr std::size_t RETIRED_ROOM = 8;
  SinkState() {
    sources.reserve(RETIRED_ROOM);
    retired.reserve(RETIRED_ROOM);
  }
  std::mutex mutex;  // held by the renderer while it pulls, and by seeks
  std::vector<std::unique_ptr<ConvertedSource>> sources;  // front first
  std::vector<std::unique_ptr<ConvertedSource>> retired;  // ended; released off the rendering thread
  std::atomic<float> volume{1.0f};
  std::atomic<bool> paused{false};
  double last_position = 0;
  // The renderer's own: a pause cut this sink off mid-sound, so its return fades in.
  bool sounding = false;
  bool cut = false;
};

class Mixer;

// One sink: owned by its creator; dropping it stops it and removes it from the mixer.
class Sink {
 public:
  Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkState> state);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void append(std::unique_ptr<Source> source);
  void set_volume(float volume);
  void pause();
  void play();
  bool is_paused() const;
  // Empties the sink; what it held is released on the calling thread.
  void stop();
  // Seeks the playing source, between two samples; works while paused.
  // Answers where it landed (the end, for a place past what the source holds).
  std::expected<double, std::string> try_seek(double secs);
  // Sources still queued; 0 once the sink has run dry.
  std::size_t len();
  // Seconds into the current source.
  double position();

 private:
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<SinkState> state_;
};

class Mixer {
 public:
  explicit Mixer(DeviceFormat format) : format_(format) {}
  DeviceFormat format() const { return format_; }

  // Called (on the caller's thread, no lock held) whenever a sink may have
  // something to play again: something appended, or played after a pause.
  void set_wake(std::function<void()> wake);
  void wake();
  // Whether any sink would give sound now: unpaused, with a source queued.
  bool audible();

  std::unique_ptr<Sink> create_sink(const std::shared_ptr<Mixer>& self);
  void remove(const std::shared_ptr<SinkState>& sink);

  // Fills `frames` interleaved device frames: the sum of every unpaused sink.
  void render(float* out, std::size_t frames);

 private:
  DeviceFormat format_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<SinkState>> sinks_;
  std::mutex wake_mutex_;
  std::function<void()> wake_;
};

}  // namespace spindrel
