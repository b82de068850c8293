#include "audio/radio/radio_stream.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <thread>
#include <unistd.h>

#include "audio/decode/load_track.h"
#include "platform/stream_process.h"

namespace spindrel {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> next_stream_id{1};

// How long the reader waits for ffmpeg's last words once the audio has ended.
constexpr auto LAST_WORDS = std::chrono::milliseconds(2000);
constexpr int POLL_MS = 100;
constexpr std::size_t ERROR_LINE_MAX = 300;

// ffmpeg's standard error, line by line: the last non-empty line, and whether
// too many lines came too quickly while the audio did not come as a station
// sends it. A healthy stream may log a line for every packet (a station that
// changes its rate mid-stream makes the muxer complain about each timestamp),
// so lines count as a burst only when less than half of the time they span
// came as audio (the audio stopped), or when the window brought far more
// audio than it lasts: a server that drops every connection and starts the
// stream over each time sends its first seconds again and again, faster than
// anything can play them.
class ErrorLines {
 public:
  explicit ErrorLines(const RadioLimits& limits) : limits_(limits) {}

  // Feeds what the pipe gave; true when the lines came in a burst.
  bool feed(const char* data, std::size_t n) {
    bool burst = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == '\n' || data[i] == '\r') {
        burst = end_line() || burst;
      } else if (partial_.size() < ERROR_LINE_MAX) {
        partial_.push_back(data[i]);
      }
    }
    return burst;
  }
  bool end_line() {
    std::string line = std::move(partial_);
    partial_.clear();
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    last_ = line.substr(first);
    auto now = Clock::now();
    lines_.push_back(now);
    forget_before(now - limits_.burst_window);
    if (static_cast<int>(lines_.size()) < limits_.error_burst) return false;
    const std::chrono::duration<double> span = now - lines_.front();
    const std::chrono::duration<double> window = limits_.burst_window;
    double heard = 0, in_window = 0;
    for (const auto& [at, secs] : audio_) {
      in_window += secs;
      if (at >= lines_.front()) heard += secs;
    }
    return heard < span.count() / 2 || in_window > OVERRUN * window.count();
  }
  // `bytes` of audio reached the pipe.
  void audio(std::size_t bytes) {
    auto now = Clock::now();
    audio_.emplace_back(now, static_cast<double>(bytes) / BYTES_PER_SECOND);
    forget_before(now - limits_.burst_window);
  }
  const std::string& last() const { return last_; }

 private:
  static constexpr double BYTES_PER_SECOND = 44100.0 * 2 * 4;
  // Audio arriving this many times faster than it plays is no station's
  // pace, not even the burst a server sends to fill a new listener's buffer.
  static constexpr double OVERRUN = 20;

  void forget_before(Clock::time_point since) {
    while (!lines_.empty() && lines_.front() < since) lines_.pop_front();
    while (!audio_.empty() && audio_.front().first < since) audio_.pop_front();
  }

  RadioLimits limits_;
  std::string partial_;
  std::string last_;
  std::deque<Clock::time_point> lines_;
  std::deque<std::pair<Clock::time_point, double>> audio_;  // when, and how many seconds
};

// Reads ffmpeg's output for the reader loop, watching its error pipe and
// the stop flag between reads, and gives up on a child that stalls or fails
// in a loop. Whatever ends the audio, the outcome is written before the read
// answers the end.
class ChildPipe {
 public:
  ChildPipe(platform::StreamProcess& proc, const RadioFeed& feed, const std::string& url, RadioLimits limits)
      : proc_(proc), feed_(feed), url_(url), limits_(limits), errors_(limits) {}

  long operator()(std::uint8_t* buffer, std::size_t size) {
    const auto asked = Clock::now();
    for (;;) {
      if (feed_.stop->load()) return 0;
      pollfd fds[2] = {{proc_.stdout_fd(), POLLIN, 0}, {proc_.stderr_fd(), POLLIN, 0}};
      int r = ::poll(fds, proc_.stderr_fd() >= 0 ? 2 : 1, POLL_MS);
      if (r < 0 && errno != EINTR) return end(-1, "radio stream failed: " + std::string(std::strerror(errno)));
      if (r > 0 && proc_.stderr_fd() >= 0 && fds[1].revents != 0 && drain_errors_once()) {
        return end(-1, "radio stream failed: " + stream_error_text(errors_.last(), url_));
      }
      if (r > 0 && fds[0].revents != 0) {
        ssize_t n = proc_.read(buffer, size);
        if (n > 0) {
          errors_.audio(static_cast<std::size_t>(n));
          return static_cast<long>(n);
        }
        return end(n, std::nullopt);
      }
      if (Clock::now() - asked >= limits_.stall) {
        const auto tenths = limits_.stall.count() / 100;
        std::string secs = std::to_string(tenths / 10);
        if (tenths % 10 != 0) secs += "." + std::to_string(tenths % 10);
        return end(-1, "radio stream stalled: no audio for " + secs + " s");
      }
    }
  }

 private:
  // One read of the error pipe; true when the lines came in a burst.
  bool drain_errors_once() {
    char chunk[1024];
    ssize_t n = ::read(proc_.stderr_fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return false;
    if (n <= 0) {
      errors_.end_line();
      proc_.close_stderr();
      return false;
    }
    return errors_.feed(chunk, static_cast<std::size_t>(n));
  }

  // The child's output has ended: collect its last error lines (briefly) and
  // record why, unless the stream was closed on purpose.
  long end(long answer, std::optional<std::string> reason) {
    if (!reason) {
      const auto until = Clock::now() + LAST_WORDS;
      while (proc_.stderr_fd() >= 0 && Clock::now() < until && !feed_.stop->load()) {
        pollfd fd{proc_.stderr_fd(), POLLIN, 0};
        if (::poll(&fd, 1, POLL_MS) > 0) drain_errors_once();
      }
      if (!errors_.last().empty()) reason = "radio stream failed: " + stream_error_text(errors_.last(), url_);
      else if (!feed_.outcome->got_audio.load()) reason = "radio stream ended without audio";
    }
    if (reason && !feed_.stop->load()) {
      std::lock_guard lock(feed_.outcome->mutex);
      feed_.outcome->error = std::move(reason);
    }
    return answer;
  }

  platform::StreamProcess& proc_;
  const RadioFeed& feed_;
  const std::string& url_;
  RadioLimits limits_;
  ErrorLines errors_;
};

}  // namespace

RadioStream::RadioStream() : id(next_stream_id.fetch_add(1)) {}

RadioStream::~RadioStream() { close_radio_stream(*this); }

void push_ring_samples(PcmRing& ring, const std::vector<float>& samples) { ring.samples.push(samples); }

namespace {

// finish_stream_take with the slot already locked.
bool finish_take_in(RecorderSlot& slot, std::uint64_t stream_id, const TakeEndFn& take_end) {
  if (!slot.recorder || slot.recorder->stream_id != stream_id) return false;
  auto error = finish_wav(std::move(slot.recorder));
  if (take_end) take_end(error);
  return true;
}

}  // namespace

bool finish_stream_take(RecorderSlot& slot, std::uint64_t stream_id, const TakeEndFn& take_end) {
  std::lock_guard lock(slot.mutex);
  return finish_take_in(slot, stream_id, take_end);
}

void pcm_pipe_reader(const std::function<long(std::uint8_t*, std::size_t)>& read, const RadioFeed& stream,
                     const TakeEndFn& take_end) {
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
    if (stream.outcome) stream.outcome->got_audio.store(true);
    if (stream.recorder_slot) {
      std::lock_guard lock(stream.recorder_slot->mutex);
      auto& rec = stream.recorder_slot->recorder;
      if (rec && rec->stream_id == stream.id) {
        append_wav_samples(*rec, samples);
        if (rec->full || rec->failed()) {
          auto error = finish_wav(std::move(rec));
          if (take_end) take_end(error);
        }
      }
    }
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(n * 4));
  }
  // Nothing more reaches the take: whether the stream ended or was closed,
  // the take is finished now, so the tape gets it with correct sizes. The
  // flag is raised under the slot too, so a take that starts meanwhile either
  // is finished here or sees the stream finished and does not start.
  if (!stream.recorder_slot) {
    stream.finished->store(true);
    return;
  }
  std::lock_guard lock(stream.recorder_slot->mutex);
  finish_take_in(*stream.recorder_slot, stream.id, take_end);
  stream.finished->store(true);
}

std::string stream_error_text(std::string line, const std::string& url) {
  if (line.starts_with('[')) {
    auto close = line.find("] ");
    if (close != std::string::npos) line.erase(0, close + 2);
  }
  if (!url.empty() && line.starts_with(url + ": ")) line.erase(0, url.size() + 2);
  return line;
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
  // Reconnects stop once the wait between them would pass 4 s, so a server
  // that has gone away ends the stream within seconds. "repeat" keeps ffmpeg
  // from folding identical lines, so the reader sees every failed reconnect
  // of a server that keeps dropping the stream.
  return {"-nostdin", "-loglevel", "repeat+error", "-reconnect", "1", "-reconnect_streamed", "1",
          "-reconnect_delay_max", "4", "-i", url, "-f", "f32le", "-acodec", "pcm_f32le",
          "-ac", "2", "-ar", "44100", "-"};
}

std::expected<std::shared_ptr<RadioStream>, std::string> start_radio_stream(const std::string& url,
                                                                           std::shared_ptr<RecorderSlot> slot,
                                                                           TakeEndFn take_end, RadioLimits limits) {
  if (!is_stream_url(url)) return std::unexpected(std::string("not an http or https stream URL"));
  std::vector<std::string> argv{find_ffmpeg().string()};
  auto args = radio_ffmpeg_args(url);
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = platform::StreamProcess::start(argv);
  if (!process) return std::unexpected(process.error());

  auto stream = std::make_shared<RadioStream>();
  stream->recorder_slot = std::move(slot);
  {
    std::lock_guard lock(stream->child->mutex);
    stream->child->pid = process->pid();
    stream->child->reaped = false;
  }
  std::thread([feed = stream->feed(), child = stream->child, take_end = std::move(take_end), url, limits,
               proc = std::move(*process)]() mutable {
    ChildPipe pipe(proc, feed, url, limits);
    pcm_pipe_reader(std::ref(pipe), feed, take_end);
    std::lock_guard lock(child->mutex);
    proc.kill_and_wait();
    child->reaped = true;
    proc.close_stdout();
    proc.close_stderr();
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
