#pragma once
// Takes recorded from the radio: 16-bit stereo 44.1 kHz WAV files, written
// while the stream plays and finished (sizes patched) when the take ends. The
// engine holds at most one open take, in its recorder slot.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace spindrel {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;
inline constexpr std::size_t WAV_WRITE_BUFFER = 8192;

// The open take's file, written through a buffer of our own so that every
// byte the system accepted is counted: after a failed write (a full disk)
// the header can name exactly what is on disk.
struct TakeWriter {
  platform::OwnedFd fd;  // the header is already written
  std::vector<std::uint8_t> buffer;
  std::uint64_t data_on_disk = 0;  // data bytes the system accepted
  std::uint64_t data_in_header = 0;  // what the size fields on disk say so far
  std::optional<std::string> error;  // the first failed write; nothing is written after it
};

struct WavRecorder {
  TakeWriter writer;
  std::string path;
  std::optional<std::uint32_t> max_bytes;  // room left on the tape; none on an endless tape
  std::uint32_t written = 0;               // data bytes handed to the writer, saturating
  bool full = false;
  std::uint64_t stream_id = 0;  // the radio stream that feeds this take
  // A write failed: the take must end, and the text says why.
  bool failed() const { return writer.error.has_value(); }
};

// The 44-byte header with both size fields 0.
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header_bytes();

// One float sample as 16-bit PCM: clamped to [-1, 1], times 32767, truncated
// toward zero; NaN gives 0.
std::int16_t wav_sample(float value);

// Bytes of `count` converted bytes that fit in the room left, in whole frames.
std::size_t wav_bytes_to_keep(std::size_t count, std::optional<std::uint32_t> max_bytes, std::uint32_t written,
                              bool& full);

// Creates the file at `path` (never replacing one that exists) and writes the
// header. Fails with "create recording: …" or "write wav header: …".
std::expected<std::unique_ptr<WavRecorder>, std::string> create_wav_take(const std::filesystem::path& path,
                                                                        std::optional<std::uint32_t> max_bytes);

// A new take file in `dir` named `stem`.wav, or `stem` (2).wav and so on when
// that name is taken; the file is created (exclusively) and holds the header.
std::expected<std::unique_ptr<WavRecorder>, std::string> create_unique_wav_take(
    const std::filesystem::path& dir, const std::string& stem, std::optional<std::uint32_t> max_bytes);

// Converts and writes samples. A failed write ("write recording: …") stops
// the take's writing for good; the recorder then reports failed().
void append_wav_samples(WavRecorder& recorder, std::span<const float> samples);

// Flushes, cuts the file to the whole frames on disk, patches the RIFF and
// data sizes to match and closes it. Answers the write failure that ended
// the take, if one did (also one met by this last flush).
std::optional<std::string> finish_wav(std::unique_ptr<WavRecorder> recorder);

// Between these many data bytes (a second of audio), the header on disk is
// brought up to what was written, so that a take cut short by a crash or a
// killed program still names its audio.
inline constexpr std::uint64_t WAV_HEADER_PATCH_BYTES = 176400;

// Takes in `dir` that a killed program left with a header behind their size:
// both size fields are set to the whole frames the file holds. Only files in
// the exact layout this program writes are touched.
void repair_unfinished_takes(const std::filesystem::path& dir);

// Cuts a finished take to `seconds` (whole frames); answers the new length.
std::expected<double, std::string> trim_wav(const std::filesystem::path& path, double seconds);

// "<Music folder>/Spindrel Recordings" ("Música" first, then "Music", else the
// home folder itself); not created. Fails with "no home dir".
std::expected<std::string, std::string> recordings_dir();

// True when `path` lies inside the recordings folder (a folder boundary is required).
bool is_recording_path(std::string_view path);

// `name` with every character that cannot stand in a file-name component
// (controls, " / \ : * ? < > |) replaced by "-".
std::string recording_safe_name(std::string_view name);

enum class CassetteSide { A, B };

// Sets the side's list ("tracks" or "tracks_b") in a cassette file to `paths`,
// leaving every other key; keys come back sorted. Replaces the file atomically,
// under the lock every writer of the file takes (platform::FileLock::for_file);
// every failure leaves it as it was.
void rewrite_cassette_tracks(const std::filesystem::path& cassette_file, CassetteSide side,
                             const std::vector<std::string>& paths);

// The recording cut applied to the side as the cassette file holds it now,
// under the file's lock: another copy of the program may have edited the
// tape since this one read it. `kept` is the side up to the cut as this copy
// knows it, `dropped` what it cut off. The file's list is cut after the last
// kept track it still holds; later entries stay only when they are not among
// those dropped (tracks the other copy added). Every failure leaves the file
// as it was.
void cut_cassette_side(const std::filesystem::path& cassette_file, CassetteSide side,
                       const std::vector<std::string>& kept, const std::vector<std::string>& dropped);

// The list `on_disk` after that cut.
std::vector<std::string> cut_side_list(const std::vector<std::string>& on_disk, const std::vector<std::string>& kept,
                                       const std::vector<std::string>& dropped);

}  // namespace spindrel
