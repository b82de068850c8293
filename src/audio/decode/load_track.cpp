#include "audio/decode/load_track.h"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "audio/decode/stream_probe.h"
#include "audio/frame_search.h"
#include "audio/metadata.h"
#include "platform/folders.h"
#include "platform/files.h"
#include "platform/process.h"

namespace spindrel {

namespace {

// Long enough to transcode hours of audio; a hung ffmpeg never holds the engine forever.
constexpr std::chrono::minutes TRANSCODE_TIMEOUT{5};

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

std::string lossy(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

// ffmpeg's output: a file in the temporary folder that has no name from the
// start (or loses it at once where the file system cannot make one without),
// so nothing is left behind however the program or ffmpeg ends. ffmpeg gets
// it as descriptor 3 and writes it through /dev/fd/3.
class AnonymousWav {
 public:
  static constexpr int CHILD_FD = 3;

  std::expected<void, std::string> create() {
    const std::string dir = std::filesystem::temp_directory_path().string();
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return {};
    std::string tmpl = dir + "/spindrel-transcode-XXXXXX.wav";
    fd_ = mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
    ::unlink(tmpl.c_str());
    return {};
  }
  ~AnonymousWav() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  std::expected<std::vector<std::uint8_t>, std::string> read_all() const {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (n == 0) return bytes;
      bytes.insert(bytes.end(), buf, buf + n);
      at += n;
    }
  }

 private:
  int fd_ = -1;
};

// The fallback for a file the built-in decoder refused. The outer error is
// either the whole text, or (when `fallback` is set) the part after "ffmpeg fallback: ".
struct FallbackError {
  std::string text;
  bool after_decode;  // belongs after "decode: D; ffmpeg fallback: "
};

std::expected<std::unique_ptr<Decoder>, FallbackError> transcode(const std::filesystem::path& path) {
  AnonymousWav tmp;
  if (auto made = tmp.create(); !made) return std::unexpected(FallbackError{"temp WAV: " + made.error(), true});
  platform::ProcessSpec spec;
  spec.argv = {find_ffmpeg().string(), "-v", "error", "-y", "-i", ffmpeg_input_path(path), "-map", "a:0", "-vn",
               "-c:a", "pcm_s16le", "-f", "wav", "/dev/fd/" + std::to_string(AnonymousWav::CHILD_FD)};
  spec.timeout = TRANSCODE_TIMEOUT;
  spec.pass_fds = {tmp.fd()};
  auto run = platform::run_process(spec);
  if (!run) return std::unexpected(FallbackError{"ffmpeg unavailable on the system: " + run.error(), true});
  if (!run->success()) {
    std::string err = trim(lossy(run->err));
    if (run->timed_out && err.empty()) err = "timed out";
    return std::unexpected(FallbackError{"ffmpeg failed: " + err, true});
  }
  auto bytes = tmp.read_all();
  if (!bytes) return std::unexpected(FallbackError{"read temp WAV: " + bytes.error(), true});
  auto decoder = Decoder::open_memory(std::move(*bytes));
  if (!decoder) return std::unexpected(FallbackError{"invalid transcoded WAV: " + decoder.error(), false});
  return std::move(*decoder);
}

// ffmpeg reads on through a file in which it finds no frame, to its end:
// for a large file (gigabytes of zeros or a disk image named .mp3) that
// would hold the engine for minutes before it failed. Such a file is left
// untried when it shows no audio where a file of its kind starts, nor to
// the decoder library's bounded look (which finds a file misnamed).
constexpr std::uintmax_t LARGE_FILE = 16u << 20;

bool worth_transcoding(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= LARGE_FILE) return true;
  const auto type = tags::file_type_for(path);
  if (!type || bounded_frame_search(path, *type).head) return true;
  const StreamFacts facts = probe_stream(path);
  return !facts.answered || (facts.sample_rate > 0 && facts.channels > 0);
}

}  // namespace

std::filesystem::path find_ffmpeg() {
  if (auto dir = platform::executable_dir()) {
    for (const char* name : {"ffmpeg", "ffmpeg-x86_64-unknown-linux-gnu"}) {
      std::error_code ec;
      auto candidate = *dir / name;
      if (std::filesystem::exists(candidate, ec)) return candidate;
    }
  }
  return "ffmpeg";
}

std::expected<std::unique_ptr<Decoder>, std::string> open_track_decoder(const std::filesystem::path& path) {
  // A FIFO or a device named like a track is refused before anything opens it
  // for good (the decoder, ffmpeg), as it would hold the engine up.
  auto file = platform::open_regular_stream(path);
  if (!file) return std::unexpected("open file: " + file.error());
  auto decoder = Decoder::open_file(*file);
  if (decoder) return std::move(*decoder);
  if (!worth_transcoding(path))
    return std::unexpected("decode: " + decoder.error() + "; ffmpeg fallback: not run, no audio at the start of the file");
  auto fallback = transcode(path);
  if (fallback) return std::move(*fallback);
  if (!fallback.error().after_decode) return std::unexpected(fallback.error().text);
  return std::unexpected("decode: " + decoder.error() + "; ffmpeg fallback: " + fallback.error().text);
}

namespace {

// What a track starts with before it counts as opened: more than the sound
// server's buffer takes at once, so its first moments never under-run.
constexpr double PREFILL_SECS = 0.5;
constexpr std::chrono::milliseconds PREFILL_LIMIT{300};

std::shared_ptr<TrackOpen> open_off_thread(const std::filesystem::path& path) {
  auto open = std::make_shared<TrackOpen>();
  auto work = [open, path] {
    auto decoder = open_track_decoder(path);
    std::expected<std::unique_ptr<TrackReader>, std::string> result =
        decoder ? TrackReader::start(std::move(*decoder)) : std::unexpected(decoder.error());
    if (result) {
      auto& reader = **result;
      reader.wait_for(static_cast<std::size_t>(PREFILL_SECS * reader.sample_rate()) * reader.channels(),
                      PREFILL_LIMIT);
    }
    std::unique_lock lock(open->mutex);
    if (open->abandoned) return;  // what was opened goes with this thread
    open->result = std::move(result);
    open->done = true;
    open->finished.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(open->mutex);
    open->result = std::unexpected(std::string("open file: ") + e.what());
    open->done = true;
  }
  return open;
}

void report_failure(SharedStatus& status, const TrackInfo& track, std::size_t index, std::string text) {
  // The whole text (ffmpeg's log can run to pages) goes to standard error.
  std::string lines = text;
  for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1))
    lines.insert(at + 1, "[audio]   ");
  std::fprintf(stderr, "[audio] cannot play %s: %s\n", track.path.c_str(), lines.c_str());
  // The old track has stopped: nothing plays, so the player must not count
  // as playing, and the status names the entry that failed, where the
  // engine now stands, not the one before it.
  std::lock_guard lock(status.mutex);
  PlayerStatus& s = status.status;
  s.error = std::move(text);
  s.playing = false;
  s.index = static_cast<std::int64_t>(index);
  s.title = track.title;
  s.duration = track.duration;
  s.position = 0;
  s.is_radio = false;
}

}  // namespace

PendingLoad::~PendingLoad() {
  if (!open) return;
  std::lock_guard lock(open->mutex);
  open->abandoned = true;
}

bool finish_load(std::unique_ptr<Sink>& slot, std::optional<PendingLoad>& pending, SharedStatus& status,
                 const EqTap& tap) {
  if (!pending) return false;
  std::expected<std::unique_ptr<TrackReader>, std::string> result = std::unexpected(std::string());
  {
    std::lock_guard lock(pending->open->mutex);
    if (!pending->open->done) return false;
    result = std::move(pending->open->result);
  }
  PendingLoad load = std::move(*pending);
  pending.reset();
  if (!result) {
    if (slot) slot->stop();
    slot.reset();
    report_failure(status, load.track, load.index, std::move(result.error()));
    return true;
  }
  const double duration = (*result)->total_duration().value_or(0.0);
  slot->append(new_file_source(std::move(*result), tap));
  if (load.seek && *load.seek > 0) (void)slot->try_seek(*load.seek);
  std::lock_guard lock(status.mutex);
  PlayerStatus& s = status.status;
  s.playing = !slot->is_paused();
  s.duration = duration;
  s.position = load.seek.value_or(0.0);
  s.index = static_cast<std::int64_t>(load.index);
  s.title = load.track.title;
  s.is_radio = false;
  s.error.reset();
  return true;
}

void load_track(AudioOutput& output, const std::vector<TrackInfo>& tracks, std::size_t index, float volume,
                std::unique_ptr<Sink>& slot, std::optional<PendingLoad>& pending, SharedStatus& status,
                const EqTap& tap, bool paused, std::chrono::milliseconds head_start) {
  if (index >= tracks.size()) return;
  pending.reset();
  if (slot) slot->stop();
  slot.reset();
  {
    std::lock_guard lock(tap.viz_ring->mutex);
    tap.viz_ring->samples.clear();
  }
  const TrackInfo& track = tracks[index];

  auto sink = output.create_sink();
  if (!sink) return report_failure(status, track, index, "create sink: " + sink.error());
  (*sink)->set_volume(volume);
  if (paused) (*sink)->pause();

  PendingLoad load;
  load.open = open_off_thread(track.path);
  load.index = index;
  load.track = track;
  slot = std::move(*sink);
  pending.emplace(std::move(load));
  {
    std::unique_lock lock(pending->open->mutex);
    pending->open->finished.wait_for(lock, head_start, [&] { return pending->open->done; });
  }
  if (finish_load(slot, pending, status, tap)) return;
  // Still opening: the deck shows the track it is waiting for, silent.
  std::lock_guard lock(status.mutex);
  PlayerStatus& s = status.status;
  s.playing = !paused;
  s.duration = track.duration;
  s.position = 0;
  s.index = static_cast<std::int64_t>(index);
  s.title = track.title;
  s.is_radio = false;
}

}  // namespace spindrel
