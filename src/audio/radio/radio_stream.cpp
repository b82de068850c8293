#include "audio/radio/radio_stream.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <thread>

#include "audio/decode/load_track.h"
#include "platform/stream_process.h"

namespace spindrel {

namespace {

std::atomic<std::uint64_t> next_stream_id{1};

}  // namespace

RadioStream::RadioStream() : id(next_stream_id.fetch_add(1)) {}

RadioStream::~RadioStream() { close_radio_stream(*this); }

void push_ring_samples(PcmRing& ring, const std::vector<float>& samples) {
  std::lock_guard lock(ring.mutex);
  ring.samples.insert(ring.samples.end(), samples.begin(), samples.end());
  while (ring.samples.size() > PCM_RING_MAX) ring.samples.pop_front();
}

bool finish_stream_take(RecorderSlot& slot, std::uint64_t stream_id) {
  std::unique_ptr<WavRecorder> take;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.recorder || slot.recorder->stream_id != stream_id) return false;
    take = std::move(slot.recorder);
  }
  finish_wav(std::move(take));
  return true;
}

void pcm_pipe_reader(const std::function<long(std::uint8_t*, std::size_t)>& read, const RadioFeed& stream,
                     const TakeFullFn& take_full) {
  std::vector<std::uint8_t> buffer(PCM_READ_CHUNK);
  std::vector<std::uint8_t> carry;
  carry.reserve(PCM_READ_CHUNK + 4);
  while (!stream.stop->load()) {
    long got = read(buffer.data(), buffer.size());
    if (got <= 0) break;
    carry.insert(carry.end(), buffer.begin(), buffer.begin() + got);
    std::size_t n = carry.size() / 4;
    if (n == 0) continue;
    std::vector<float> samples(n);
    std::memcpy(samples.data(), carry.data(), n * 4);  // little-endian host
    push_ring_samples(*stream.ring, samples);
    if (stream.recorder_slot) {
      std::unique_ptr<WavRecorder> full;
      std::lock_guard lock(stream.recorder_slot->mutex);
      auto& rec = stream.recorder_slot->recorder;
      if (rec && rec->stream_id == stream.id) {
        append_wav_samples(*rec, samples);
        if (rec->full) {
          full = std::move(rec);
          finish_wav(std::move(full));
          if (take_full) take_full();
        }
      }
    }
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(n * 4));
  }
  stream.finished->store(true);
}

bool is_stream_url(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme) return true;
  }
  return false;
}

std::vector<std::string> radio_ffmpeg_args(const std::string& url) {
  return {"-nostdin", "-loglevel", "error", "-reconnect", "1", "-reconnect_streamed", "1", "-i", url,
          "-f",       "f32le",     "-acodec", "pcm_f32le", "-ac", "2", "-ar", "44100", "-"};
}

std::expected<std::shared_ptr<RadioStream>, std::string> start_radio_stream(const std::string& url,
                                                                           std::shared_ptr<RecorderSlot> slot,
                                                                           TakeFullFn take_full) {
  if (!is_stream_url(url)) return std::unexpected(std::string("not an http or https stream URL"));
  std::vector<std::string> argv{find_ffmpeg().string()};
  auto args = radio_ffmpeg_args(url);
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = platform::StreamProcess::start(argv);
  if (!process) return std::unexpected("ffmpeg could not be started: " + process.error());

  auto stream = std::make_shared<RadioStream>();
  stream->recorder_slot = std::move(slot);
  {
    std::lock_guard lock(stream->child->mutex);
    stream->child->pid = process->pid();
    stream->child->reaped = false;
  }
  std::thread([feed = stream->feed(), child = stream->child, take_full = std::move(take_full),
               proc = std::move(*process)]() mutable {
    pcm_pipe_reader([&](std::uint8_t* buf, std::size_t n) { return static_cast<long>(proc.read(buf, n)); }, feed,
                    take_full);
    {
      std::lock_guard lock(child->mutex);
      proc.kill_and_wait();
      child->reaped = true;
    }
    proc.close_stdout();
    // A stream closed during a take finishes the take here, off the audio thread.
    if (feed.stop->load() && feed.recorder_slot) finish_stream_take(*feed.recorder_slot, feed.id);
  }).detach();
  return stream;
}

void close_radio_stream(RadioStream& stream) {
  stream.stop->store(true);
  if (!stream.child) return;
  std::lock_guard lock(stream.child->mutex);
  if (!stream.child->reaped && stream.child->pid > 0) ::kill(stream.child->pid, SIGKILL);
}

}  // namespace spindrel
