#include "audio/decode/load_track.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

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

// A private temporary file, removed when this goes out of scope.
class TempWav {
 public:
  std::expected<void, std::string> create() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "spindrel-transcode-XXXXXX.wav").string();
    int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    ::close(fd);
    path_ = tmpl;
    return {};
  }
  ~TempWav() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  bool failed = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(std::string(std::strerror(err)));
  return bytes;
}

// The fallback for a file the built-in decoder refused. The outer error is
// either the whole text, or (when `fallback` is set) the part after "ffmpeg fallback: ".
struct FallbackError {
  std::string text;
  bool after_decode;  // belongs after "decode: D; ffmpeg fallback: "
};

std::expected<std::unique_ptr<Decoder>, FallbackError> transcode(const std::filesystem::path& path) {
  TempWav tmp;
  if (auto made = tmp.create(); !made) return std::unexpected(FallbackError{"temp WAV: " + made.error(), true});
  platform::ProcessSpec spec;
  spec.argv = {find_ffmpeg().string(), "-v", "error", "-y", "-i", ffmpeg_input_path(path), "-map", "a:0", "-vn",
               "-c:a", "pcm_s16le", "-f", "wav", tmp.path().string()};
  spec.timeout = TRANSCODE_TIMEOUT;
  auto run = platform::run_process(spec);
  if (!run) return std::unexpected(FallbackError{"ffmpeg unavailable on the system: " + run.error(), true});
  if (!run->success()) {
    std::string err = trim(lossy(run->err));
    if (run->timed_out && err.empty()) err = "timed out";
    return std::unexpected(FallbackError{"ffmpeg failed: " + err, true});
  }
  auto bytes = read_whole(tmp.path());
  if (!bytes) return std::unexpected(FallbackError{"read temp WAV: " + bytes.error(), true});
  auto decoder = Decoder::open_memory(std::move(*bytes));
  if (!decoder) return std::unexpected(FallbackError{"invalid transcoded WAV: " + decoder.error(), false});
  return std::move(*decoder);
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
  auto fallback = transcode(path);
  if (fallback) return std::move(*fallback);
  if (!fallback.error().after_decode) return std::unexpected(fallback.error().text);
  return std::unexpected("decode: " + decoder.error() + "; ffmpeg fallback: " + fallback.error().text);
}

void load_track(AudioOutput& output, const std::vector<TrackInfo>& tracks, std::size_t index, float volume,
                std::unique_ptr<Sink>& slot, SharedStatus& status, const EqTap& tap, bool paused) {
  if (index >= tracks.size()) return;
  if (slot) slot->stop();
  slot.reset();
  {
    std::lock_guard lock(tap.viz_ring->mutex);
    tap.viz_ring->samples.clear();
  }
  const TrackInfo& track = tracks[index];

  auto fail = [&](std::string text) {
    // The old track has stopped: nothing plays, so the player must not count as playing.
    std::lock_guard lock(status.mutex);
    status.status.error = std::move(text);
    status.status.playing = false;
  };

  auto sink = output.create_sink();
  if (!sink) return fail("create sink: " + sink.error());
  (*sink)->set_volume(volume);
  if (paused) (*sink)->pause();

  auto decoder = open_track_decoder(track.path);
  if (!decoder) return fail(decoder.error());
  double duration = (*decoder)->total_duration().value_or(0.0);
  (*sink)->append(new_file_source(std::move(*decoder), tap));
  slot = std::move(*sink);

  std::lock_guard lock(status.mutex);
  PlayerStatus& s = status.status;
  s.playing = !paused;
  s.duration = duration;
  s.position = 0;
  s.index = static_cast<std::int64_t>(index);
  s.title = track.title;
  s.is_radio = false;
  s.error.reset();
}

}  // namespace spindrel
