// The sound server's own interface: PulseAudio, and PipeWire desktops through
// pipewire-pulse.
//
// One playback stream for the output's life, with a buffer of about 400 ms so
// that the server and this program wake a few times a second instead of every
// period. Nothing in that buffer may be heard late, so the stream is corked on
// a pause (the server's sink then suspends after its own idle time), flushed
// on a seek and when a sink is stopped mid-sound, and drained, then corked,
// once nothing is left to play. The volume is the stream's, applied by the
// server at once.
//
// A pause flushes as well (a corked stream would still play out what the
// server's sink has taken from it) and keeps how much of what was written had
// not been heard; when the pause ends, that much is written again from a copy
// of what was written, fading in over 20 ms so that the return is no click.
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "audio/output/audio_output.h"

namespace spindrel {

namespace {

constexpr unsigned RATE = 44100;
constexpr unsigned CHANNELS = 2;
constexpr std::size_t FRAME_BYTES = sizeof(float) * CHANNELS;
constexpr pa_usec_t BUFFER_USEC = 400 * PA_USEC_PER_MSEC;
constexpr pa_usec_t REQUEST_USEC = 100 * PA_USEC_PER_MSEC;
// How long the server may take to answer before SDL is tried instead.
constexpr pa_usec_t CONNECT_LIMIT_USEC = 5 * PA_USEC_PER_SEC;
// The copy of what was written: more than the stream holds.
constexpr std::size_t HISTORY_FRAMES = RATE * 3 / 4;
// A return after a pause fades in over this many frames (20 ms): too short to
// be heard as a fade, long enough that no click is.
constexpr std::size_t FADE_IN_FRAMES = 882;

struct MainloopFree {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextUnref {
  void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct StreamUnref {
  void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct ProplistFree {
  void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

void forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class PulseOutput final : public AudioOutput, public DeviceLink {
 public:
  PulseOutput() : mixer_(std::make_shared<Mixer>(DeviceFormat{CHANNELS, RATE})), history_(HISTORY_FRAMES * CHANNELS) {}

  ~PulseOutput() override {
    if (!mainloop_) return;
    pa_threaded_mainloop_lock(mainloop_.get());
    if (stream_) {
      pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      cancel_drain();
      pa_stream_disconnect(stream_.get());
    }
    if (context_) {
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
    }
    pa_threaded_mainloop_unlock(mainloop_.get());
    pa_threaded_mainloop_stop(mainloop_.get());
    stream_.reset();
    context_.reset();
    mixer_->set_link(nullptr);
  }

  std::expected<void, std::string> open() {
    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_) return std::unexpected(std::string("no main loop"));
    std::unique_ptr<pa_proplist, ProplistFree> props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Spindrel Player");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "dir.azavovizizavav.adi");
    context_.reset(
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_.get()), "Spindrel Player", props.get()));
    if (!context_) return std::unexpected(std::string("no context"));
    pa_context_set_state_callback(context_.get(), &PulseOutput::on_context_state, this);
    // Never start a server of our own: where none runs, SDL takes over.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(std::string(pa_strerror(pa_context_errno(context_.get()))));
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0) return std::unexpected(std::string("main loop did not start"));

    pa_threaded_mainloop_lock(mainloop_.get());
    auto opened = connect();
    pa_threaded_mainloop_unlock(mainloop_.get());
    if (opened) mixer_->set_link(this);
    return opened;
  }

  std::expected<std::unique_ptr<Sink>, std::string> create_sink() override { return mixer_->create_sink(mixer_); }
  DeviceFormat format() const override { return mixer_->format(); }

  // --- DeviceLink ---
  void lock() override { pa_threaded_mainloop_lock(mainloop_.get()); }
  void unlock() override { pa_threaded_mainloop_unlock(mainloop_.get()); }
  void changed() override { update(); }

  void drop_buffered() override {
    if (!ready()) return;
    flush();
    history_frames_ = 0;
    held_ = 0;
  }

  double unheard_secs() override {
    lock();
    const double secs = ready() ? unheard() : 0.0;
    unlock();
    return secs;
  }

  void set_volume(float volume) override {
    volume_ = volume;
    if (!ready()) return;
    pa_cvolume cv;
    pa_cvolume_set(&cv, CHANNELS, pa_sw_volume_from_linear(volume));
    forget(pa_context_set_sink_input_volume(context_.get(), pa_stream_get_index(stream_.get()), &cv, nullptr,
                                            nullptr));
  }

 private:
  bool ready() const { return stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY; }

  // Lock held. From the server's newest timing report (with this side's own
  // writes added to its write index): what the stream holds, what the sink
  // holds, less what has played since the report. Not libpulse's smoothed
  // clock, which runs ahead for the first second after a start from cork.
  double unheard() {
    const pa_timing_info* t = pa_stream_get_timing_info(stream_.get());
    if (t && !t->write_index_corrupt && !t->read_index_corrupt) {
      const std::int64_t buffered = std::max<std::int64_t>(0, t->write_index - t->read_index);
      double secs = static_cast<double>(buffered) / FRAME_BYTES / RATE + static_cast<double>(t->sink_usec) / PA_USEC_PER_SEC;
      if (t->playing && !corked_) {
        timeval now;
        gettimeofday(&now, nullptr);
        secs -= static_cast<double>(pa_timeval_diff(&now, &t->timestamp)) / PA_USEC_PER_SEC;
      }
      return std::max(0.0, secs);
    }
    // Right after a flush the server's indexes are not known yet: what was
    // written since then, less what has played meanwhile.
    const double written = static_cast<double>(written_since_flush_) / RATE;
    return std::max(0.0, written - (corked_ ? 0.0 : seconds_since(flushed_at_)));
  }

  // Waits (lock held) until `done` holds or the server has taken too long.
  template <typename Done>
  bool wait_until(Done done) {
    timed_out_ = false;
    pa_time_event* limit = pa_context_rttime_new(context_.get(), pa_rtclock_now() + CONNECT_LIMIT_USEC,
                                                 &PulseOutput::on_time_limit, this);
    while (!done() && !timed_out_) pa_threaded_mainloop_wait(mainloop_.get());
    if (limit) pa_threaded_mainloop_get_api(mainloop_.get())->time_free(limit);
    return done();
  }

  std::expected<void, std::string> connect() {
    auto context_state = [this] { return pa_context_get_state(context_.get()); };
    wait_until([&] { return !PA_CONTEXT_IS_GOOD(context_state()) || context_state() == PA_CONTEXT_READY; });
    if (context_state() != PA_CONTEXT_READY) return std::unexpected(failure("no sound server"));

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, CHANNELS};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    std::unique_ptr<pa_proplist, ProplistFree> props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "music");
    stream_.reset(pa_stream_new_with_proplist(context_.get(), "Playback", &spec, &map, props.get()));
    if (!stream_) return std::unexpected(failure("no stream"));
    pa_stream_set_state_callback(stream_.get(), &PulseOutput::on_stream_state, this);
    pa_stream_set_write_callback(stream_.get(), &PulseOutput::on_write, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(BUFFER_USEC, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(REQUEST_USEC, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_cvolume cv;
    pa_cvolume_set(&cv, CHANNELS, pa_sw_volume_from_linear(volume_));
    // Corked until something plays, so the server's sink may suspend from the start.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_.get(), nullptr, &attr, flags, &cv, nullptr) < 0)
      return std::unexpected(failure("stream refused"));
    auto stream_state = [this] { return pa_stream_get_state(stream_.get()); };
    wait_until([&] { return !PA_STREAM_IS_GOOD(stream_state()) || stream_state() == PA_STREAM_READY; });
    if (stream_state() != PA_STREAM_READY) return std::unexpected(failure("stream refused"));
    corked_ = true;
    flushed_at_ = std::chrono::steady_clock::now();
    return {};
  }

  std::string failure(const char* fallback) {
    if (timed_out_) return "the sound server did not answer";
    int e = context_ ? pa_context_errno(context_.get()) : 0;
    return e ? std::string(pa_strerror(e)) : std::string(fallback);
  }

  // Lock held (a callback, or a sink's change).
  void update() {
    if (!ready()) return;
    switch (mixer_->sound()) {
      case Mixer::Sound::Audible:
        cancel_drain();
        if (corked_) {
          rewrite_held();
          cork(false);
        }
        fill(pa_stream_writable_size(stream_.get()));
        if (mixer_->sound() == Mixer::Sound::Idle) drain();
        break;
      case Mixer::Sound::Held:
        cancel_drain();
        if (!corked_) hold();
        break;
      case Mixer::Sound::Idle:
        drain();
        break;
    }
  }

  // Renders what the server asks for; only as much as the sinks give, so that
  // the next track's sound follows the end of this one without a gap.
  void fill(std::size_t bytes) {
    while (bytes >= FRAME_BYTES) {
      void* data = nullptr;
      std::size_t n = bytes;
      if (pa_stream_begin_write(stream_.get(), &data, &n) < 0 || !data) return;
      const std::size_t frames = std::min(n, bytes) / FRAME_BYTES;
      const std::size_t got = frames ? mixer_->render(static_cast<float*>(data), frames) : 0;
      if (got == 0) {
        pa_stream_cancel_write(stream_.get());
        return;
      }
      remember(static_cast<const float*>(data), got);
      pa_stream_write(stream_.get(), data, got * FRAME_BYTES, nullptr, 0, PA_SEEK_RELATIVE);
      written_since_flush_ += got;
      bytes -= got * FRAME_BYTES;
      if (got < frames) return;
    }
  }

  void remember(const float* frames, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(frames + i * CHANNELS, CHANNELS, history_.begin() + static_cast<std::ptrdiff_t>(history_at_ * CHANNELS));
      history_at_ = (history_at_ + 1) % HISTORY_FRAMES;
    }
    history_frames_ = std::min(history_frames_ + n, HISTORY_FRAMES);
  }

  void flush() {
    forget(pa_stream_flush(stream_.get(), nullptr, nullptr));
    flushed_at_ = std::chrono::steady_clock::now();
    written_since_flush_ = 0;
  }

  // A pause: silence at once, and what was not heard kept for its end.
  void hold() {
    held_ = std::min(history_frames_, static_cast<std::size_t>(unheard() * RATE));
    flush();
    cork(true);
  }

  // The end of a pause: what had not been heard, written again from the copy,
  // its first frames faded in.
  void rewrite_held() {
    if (held_ == 0) return;
    std::vector<float> again(held_ * CHANNELS);
    const std::size_t from = (history_at_ + HISTORY_FRAMES - held_) % HISTORY_FRAMES;
    for (std::size_t i = 0; i < held_; ++i) {
      const std::size_t at = (from + i) % HISTORY_FRAMES;
      const float gain = i < FADE_IN_FRAMES ? static_cast<float>(i + 1) / FADE_IN_FRAMES : 1.0f;
      for (unsigned c = 0; c < CHANNELS; ++c) again[i * CHANNELS + c] = history_[at * CHANNELS + c] * gain;
    }
    pa_stream_write(stream_.get(), again.data(), again.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    written_since_flush_ += held_;
    held_ = 0;
  }

  void cork(bool on) {
    forget(pa_stream_cork(stream_.get(), on ? 1 : 0, nullptr, nullptr));
    corked_ = on;
  }

  // Plays out what the stream holds; corked once it has, unless sound came meanwhile.
  void drain() {
    if (corked_ || drain_) return;
    drain_ = pa_stream_drain(stream_.get(), &PulseOutput::on_drained, this);
  }

  void cancel_drain() {
    if (!drain_) return;
    pa_operation_cancel(drain_);
    pa_operation_unref(drain_);
    drain_ = nullptr;
  }

  static void on_context_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_.get(), 0);
  }
  static void on_stream_state(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_.get(), 0);
  }
  static void on_time_limit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->timed_out_ = true;
    pa_threaded_mainloop_signal(out->mainloop_.get(), 0);
  }
  static void on_write(pa_stream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->update(); }
  static void on_drained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (out->drain_) pa_operation_unref(out->drain_);
    out->drain_ = nullptr;
    if (success && out->mixer_->sound() == Mixer::Sound::Idle && !out->corked_) out->cork(true);
  }

  std::shared_ptr<Mixer> mixer_;
  std::unique_ptr<pa_threaded_mainloop, MainloopFree> mainloop_;
  std::unique_ptr<pa_context, ContextUnref> context_;
  std::unique_ptr<pa_stream, StreamUnref> stream_;
  // The rest is used under the main loop's lock.
  pa_operation* drain_ = nullptr;
  bool corked_ = true;
  std::vector<float> history_;
  std::size_t history_at_ = 0;  // the next frame's place in the copy
  std::size_t history_frames_ = 0;
  std::size_t held_ = 0;  // frames a pause left unheard, the copy's newest
  bool timed_out_ = false;
  float volume_ = 1.0f;
  std::uint64_t written_since_flush_ = 0;
  std::chrono::steady_clock::time_point flushed_at_ = std::chrono::steady_clock::now();
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_pulse_output() {
  auto output = std::make_unique<PulseOutput>();
  if (auto opened = output->open(); !opened) return std::unexpected(opened.error());
  return output;
}

}  // namespace spindrel
