#pragma once
// Sinks and the mixer that renders them. A sink plays its appended sources one
// after the other with its own volume and pause; the mixer adds every sink
// into the device's buffer. The mixer is device-neutral: the SDL output calls
// render() from its audio callback, the sound server's output when the server
// asks for more, the fake output from the test's clock.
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
  // Seconds into the source of what is heard, when the device still holds
  // `unheard` seconds of what was pulled (never before the last seek).
  double position(double unheard = 0) const;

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

// The renderer never grows or shrinks these lists: their room is reserved up
// front and kept when they are emptied. Nothing slow runs under the lock.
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

// An output that keeps a buffer of its own between the mixer and the speaker
// (the sound server's stream): what it needs from the sinks, and gives them.
// Without one, the device pulls just in time and nothing of this is needed.
class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  // The device's own lock, held around every change to what the sinks hold,
  // so that a render (which runs under it) never sees half of one.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // What the sinks would give may have changed: appended, played, paused,
  // emptied. Called with the lock held, after the sink's own lock is let go.
  virtual void changed() = 0;
  // What the device holds and has not played is no longer wanted: a seek, or
  // a sink emptied while it still had sound to give. Lock held.
  virtual void drop_buffered() = 0;
  // Seconds of what was rendered that the device has not played yet.
  virtual double unheard_secs() = 0;
  // The device applies the volume itself, at once rather than after its
  // buffer; the sinks are rendered relative to it.
  virtual void set_volume(float volume) = 0;
};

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
  // Set once, before any sink is made; the link outlives every sink.
  void set_link(DeviceLink* link) { link_ = link; }
  // Rendered on the caller's own clock (the fake output): sources may wait
  // for their decoders rather than play an under-run. Set before any sink.
  void set_patient(bool patient) { patient_ = patient; }
  bool patient() const { return patient_; }
  DeviceLink* link() const { return link_; }

  enum class Sound {
    Audible,  // an unpaused sink has a source queued
    Held,     // none is audible, but a paused sink still holds a source
    Idle,     // no sink holds anything
  };
  Sound sound();
  // Whether any sink would give sound now: unpaused, with a source queued.
  bool audible() { return sound() == Sound::Audible; }

  std::unique_ptr<Sink> create_sink(const std::shared_ptr<Mixer>& self);
  void remove(const std::shared_ptr<SinkState>& sink);

  // Fills `frames` interleaved device frames: the sum of every unpaused sink.
  // Answers how many of them any sink gave sound for (the rest is silence).
  // Sources only copy what their readers have decoded, so rendering never
  // waits for a file.
  std::size_t render(float* out, std::size_t frames);

  // For the sinks: the link's lock around `change`, then changed().
  template <typename F>
  void change(F&& change);
  void volume_set(float volume);

 private:
  float gain_of(float volume) const;

  DeviceFormat format_;
  DeviceLink* link_ = nullptr;
  bool patient_ = false;
  std::atomic<float> device_volume_{1.0f};
  std::mutex mutex_;
  std::vector<std::shared_ptr<SinkState>> sinks_;
  std::mutex wake_mutex_;
  std::function<void()> wake_;
};

template <typename F>
void Mixer::change(F&& change) {
  if (!link_) {
    change();
    return;
  }
  link_->lock();
  change();
  link_->changed();
  link_->unlock();
}

}  // namespace spindrel
