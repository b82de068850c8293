#include "audio/output/sink.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace spindrel {

namespace {

constexpr std::size_t CHUNK_FRAMES = MAX_READ_FRAMES;

SwrContext* make_converter(unsigned in_channels, unsigned in_rate, DeviceFormat device) {
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, static_cast<int>(in_channels));
  av_channel_layout_default(&out_layout, static_cast<int>(device.channels));
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(device.sample_rate),
                               &in_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(in_rate), 0, nullptr);
  if (rc < 0 || !swr) return nullptr;
  if (in_channels == 1) {
    // A mono file plays at full level on every speaker, not at the -3 dB of a centre downmix.
    std::vector<double> matrix(device.channels, 1.0);
    swr_set_matrix(swr, matrix.data(), 1);
  }
  if (swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

}  // namespace

ConvertedSource::ConvertedSource(std::unique_ptr<Source> source, DeviceFormat device)
    : source_(std::move(source)), device_(device) {
  in_channels_ = std::max(1u, source_->channels());
  in_rate_ = std::max(1u, source_->sample_rate());
  direct_ = in_channels_ == device_.channels && in_rate_ == device_.sample_rate;
  if (!direct_) {
    swr_ = make_converter(in_channels_, in_rate_, device_);
    in_buf_.resize(CHUNK_FRAMES * in_channels_);
  }
  out_buf_.resize(CHUNK_FRAMES * device_.channels);
}

ConvertedSource::~ConvertedSource() { swr_free(&swr_); }

void ConvertedSource::reset_converter() {
  if (!swr_) return;
  swr_close(swr_);
  swr_init(swr_);
}

// Device frames into `out` (overwritten, not added).
std::size_t ConvertedSource::pull(float* out, std::size_t frames) {
  if (direct_) {
    if (source_ended_) return 0;
    std::size_t got = source_->read(out, frames * device_.channels) / device_.channels;
    if (got < frames) source_ended_ = true;
    return got;
  }
  if (!swr_) return 0;  // a layout the converter cannot map plays as nothing
  std::size_t done = 0;
  while (done < frames) {
    auto* dst = reinterpret_cast<uint8_t*>(out + done * device_.channels);
    int want = static_cast<int>(frames - done);
    int got;
    if (source_ended_) {
      got = swr_convert(swr_, &dst, want, nullptr, 0);  // drain the converter's tail
      if (got <= 0) break;
    } else {
      // Take what the converter holds first, then feed it one chunk.
      const uint8_t* none = reinterpret_cast<const uint8_t*>(in_buf_.data());
      got = swr_convert(swr_, &dst, want, &none, 0);
      if (got <= 0) {
        std::size_t in = source_->read(in_buf_.data(), CHUNK_FRAMES * in_channels_) / in_channels_;
        if (in < CHUNK_FRAMES) source_ended_ = true;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(in_buf_.data());
        got = in > 0 ? swr_convert(swr_, &dst, want, &src, static_cast<int>(in)) : 0;
        if (got < 0) break;
      }
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t ConvertedSource::mix_into(float* out, std::size_t frames, float gain) {
  std::size_t done = 0;
  while (done < frames) {
    std::size_t want = std::min(frames - done, CHUNK_FRAMES);
    std::size_t got = pull(out_buf_.data(), want);
    const float* src = out_buf_.data();
    float* dst = out + done * device_.channels;
    for (std::size_t i = 0; i < got * device_.channels; ++i) dst[i] += src[i] * gain;
    done += got;
    frames_played_ += got;
    if (got < want) break;
  }
  return done;
}

std::expected<double, std::string> ConvertedSource::seek(double secs) {
  auto result = source_->seek(secs);
  if (result) {
    reset_converter();
    source_ended_ = false;
    base_secs_ = *result;
    frames_played_ = 0;
  }
  return result;
}

double ConvertedSource::position(double unheard) const {
  const double played = static_cast<double>(frames_played_) / device_.sample_rate - source_->gap_secs();
  const double base = source_->seek_landed().value_or(base_secs_);
  return base + std::max(0.0, played - unheard);
}

// --- sinks -----------------------------------------------------------------

Sink::Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkState> state)
    : mixer_(std::move(mixer)), state_(std::move(state)) {}

Sink::~Sink() {
  stop();
  mixer_->remove(state_);
}

void Sink::append(std::unique_ptr<Source> source) {
  source->set_patient(mixer_->patient());
  auto converted = std::make_unique<ConvertedSource>(std::move(source), mixer_->format());
  mixer_->change([&] {
    std::lock_guard lock(state_->mutex);
    state_->sources.push_back(std::move(converted));
  });
  mixer_->wake();
}

void Sink::set_volume(float volume) {
  state_->volume.store(volume);
  mixer_->volume_set(volume);
}
void Sink::pause() {
  mixer_->change([&] { state_->paused.store(true); });
}
void Sink::play() {
  mixer_->change([&] { state_->paused.store(false); });
  mixer_->wake();
}
bool Sink::is_paused() const { return state_->paused.load(); }

namespace {

// Moves the sources out of `from`, keeping its room, so that they are
// released by the caller once the lock is let go.
void take_all(std::vector<std::unique_ptr<ConvertedSource>>& from, std::vector<std::unique_ptr<ConvertedSource>>& to) {
  for (auto& s : from) to.push_back(std::move(s));
  from.clear();
}

}  // namespace

void Sink::stop() {
  std::vector<std::unique_ptr<ConvertedSource>> dropped;
  dropped.reserve(2 * SinkState::RETIRED_ROOM);
  mixer_->change([&] {
    bool had_sound;
    {
      std::lock_guard lock(state_->mutex);
      had_sound = !state_->sources.empty();
      take_all(state_->sources, dropped);
      take_all(state_->retired, dropped);
    }
    // A sink that ran dry is still being heard out: the next track follows
    // its end without a gap. One stopped mid-sound is cut off at once.
    if (had_sound && mixer_->link()) mixer_->link()->drop_buffered();
  });
}

std::expected<double, std::string> Sink::try_seek(double secs) {
  std::expected<double, std::string> result;
  mixer_->change([&] {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sources.empty()) {
        result = std::unexpected(std::string("nothing to seek"));
        return;
      }
      result = state_->sources.front()->seek(secs);
      if (result) state_->last_position = *result;
    }
    if (result && mixer_->link()) mixer_->link()->drop_buffered();
  });
  return result;
}

std::size_t Sink::len() {
  std::vector<std::unique_ptr<ConvertedSource>> retired;
  retired.reserve(SinkState::RETIRED_ROOM);
  std::size_t n;
  {
    std::lock_guard lock(state_->mutex);
    take_all(state_->retired, retired);
    n = state_->sources.size();
  }
  return n;
}

double Sink::position() {
  // Asked before the sink's lock is taken: the link's lock comes first.
  const double unheard = mixer_->link() ? mixer_->link()->unheard_secs() : 0.0;
  std::lock_guard lock(state_->mutex);
  if (!state_->sources.empty()) state_->last_position = state_->sources.front()->position(unheard);
  return state_->last_position;
}

// --- the mixer -------------------------------------------------------------

std::unique_ptr<Sink> Mixer::create_sink(const std::shared_ptr<Mixer>& self) {
  auto state = std::make_shared<SinkState>();
  {
    std::lock_guard lock(mutex_);
    sinks_.push_back(state);
  }
  return std::make_unique<Sink>(self, std::move(state));
}

void Mixer::remove(const std::shared_ptr<SinkState>& sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void Mixer::set_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_mutex_);
  wake_ = std::move(wake);
}

void Mixer::wake() {
  std::lock_guard lock(wake_mutex_);
  if (wake_) wake_();
}

Mixer::Sound Mixer::sound() {
  std::lock_guard lock(mutex_);
  Sound sound = Sound::Idle;
  for (const auto& sink : sinks_) {
    std::lock_guard sink_lock(sink->mutex);
    if (sink->sources.empty()) continue;
    if (!sink->paused.load()) return Sound::Audible;
    sound = Sound::Held;
  }
  return sound;
}

void Mixer::volume_set(float volume) {
  if (!link_) return;
  link_->lock();
  device_volume_.store(volume);
  link_->set_volume(volume);
  link_->unlock();
}

// With a link the device applies the newest volume set on any sink, and each
// sink is rendered relative to it (1 for the one sink the engine keeps).
float Mixer::gain_of(float volume) const {
  if (!link_) return volume;
  const float device = device_volume_.load();
  return device > 0 ? volume / device : 1.0f;
}

namespace {

// A sink cut off by a pause comes back over this many frames (about 6 ms),
// in small steps of gain, so that its first sample is no click.
constexpr std::size_t FADE_IN_FRAMES = 256;
constexpr std::size_t FADE_IN_STEP = 16;

}  // namespace

std::size_t Mixer::render(float* out, std::size_t frames) {
  std::memset(out, 0, frames * format_.channels * sizeof(float));
  // Whoever else holds these locks holds them only to change a list or a
  // flag (no file is read, nothing is released under them), so the wait is
  // short, and the renderer never gives up a buffer for it.
  std::lock_guard lock(mutex_);
  std::size_t extent = 0;
  for (const auto& sink : sinks_) {
    if (sink->paused.load()) {
      if (sink->sounding) sink->cut = true;
      sink->sounding = false;
      continue;
    }
    float gain = gain_of(sink->volume.load());
    std::lock_guard sink_lock(sink->mutex);
    std::size_t done = 0;
    if (sink->cut && !sink->sources.empty()) {
      sink->cut = false;
      auto& front = sink->sources.front();
      for (std::size_t step = 0; done < frames && done < FADE_IN_FRAMES; ++step) {
        std::size_t n = std::min(FADE_IN_STEP, frames - done);
        float g = gain * static_cast<float>(step + 1) * FADE_IN_STEP / FADE_IN_FRAMES;
        std::size_t got = front->mix_into(out + done * format_.channels, n, g);
        done += got;
        if (got < n) break;  // the source ended: the loop below retires it
      }
    }
    // An ended source waits in `sources` when `retired` has no room left; it
    // gives no more frames, and goes once the engine has emptied `retired`.
    while (done < frames && !sink->sources.empty() && sink->retired.size() < sink->retired.capacity()) {
      auto& front = sink->sources.front();
      done += front->mix_into(out + done * format_.channels, frames - done, gain);
      if (done < frames) {
        sink->last_position = front->position();
        sink->retired.push_back(std::move(front));
        sink->sources.erase(sink->sources.begin());
      }
    }
    sink->sounding = done > 0;
    extent = std::max(extent, done);
  }
  return extent;
}

}  // namespace spindrel
