/*
 * Creates, fills, finishes, repairs and trims 16-bit stereo WAV files, and edits the track lists
 * of cassette files. Samples are converted into a take's buffer, which is handed to the system in
 * blocks while the bytes it accepted are counted. The size fields in the header trail that count
 * during the take and are made exact at the finish; a take that never got there can be repaired
 * from its file size. The cassette functions work separately: they read the file, change one
 * side's list and write it back under a single file lock.
 */
#include "audio/record/wav_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "model/json.h"
#include "platform/files.h"

namespace spindrel {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// create_unique_wav_take compares whole error texts built from this prefix, so create_wav_take
// must go on using it for a failed open.
const std::string CREATE_RECORDING = "create recording: ";

// Lowest byte first whatever the host's byte order: 176400 (0x0002B110) is stored as 10 B1 02 00.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
std::uint32_t get_u32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// The RIFF size leaves out the 8 bytes of its own tag and size field, so 44 - 8 = 36 header bytes
// are added: 1000 data bytes give 1036. Past 32 bits it stays at the maximum instead of wrapping.
std::uint32_t riff_size(std::uint64_t data) {
  std::uint64_t size = data + 36;
  return size > U32_MAX ? U32_MAX : static_cast<std::uint32_t>(size);
}

// Writes a little-endian u32 at `offset` of an open descriptor; failures ignored.
void patch_u32(int fd, off_t offset, std::uint32_t value) {
  // pwrite leaves the descriptor's position alone, so a header patched in the middle of a take
  // does not disturb the next write at the end.
  std::uint8_t bytes[4];
  put_u32(bytes, value);
  (void)!::pwrite(fd, bytes, sizeof bytes, offset);
}

struct Sent {
  std::size_t bytes = 0;
  std::optional<int> error;  // errno of the write that failed
};

// Writes until everything is out or a write fails; answers how much went out.
Sent write_all(int fd, const std::uint8_t* data, std::size_t n) {
  Sent sent;
  while (sent.bytes < n) {
    ssize_t got = ::write(fd, data + sent.bytes, n - sent.bytes);
    // An interrupted call wrote nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A write of 0 bytes sets no errno; it is reported as a full disk, which also keeps the loop
      // from spinning.
      sent.error = got < 0 ? errno : ENOSPC;
      break;
    }
    sent.bytes += static_cast<std::size_t>(got);
  }
  return sent;
}

// Both size fields for `data` bytes of whole frames.
void patch_sizes(int fd, std::uint64_t data) {
  const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, U32_MAX));
  patch_u32(fd, 4, riff_size(size));
  patch_u32(fd, 40, size);
}

// Hands the buffer to the system. After a failure nothing more is written:
// the take ends with what reached the disk.
void flush_take(TakeWriter& w) {
  if (w.buffer.empty() || w.error) return;
  Sent sent = write_all(w.fd.get(), w.buffer.data(), w.buffer.size());
  // Counted even when the write failed partway, since finish_wav sizes the file from this number.
  w.data_on_disk += sent.bytes;
  // Emptied after a failure too: `error` stops later appends, so the unwritten rest is given up.
  w.buffer.clear();
  if (sent.error) w.error = "write recording: " + platform::os_error_text(*sent.error);
  if (w.data_on_disk - w.data_in_header >= WAV_HEADER_PATCH_BYTES) {
    // Whole frames of 4 bytes only: with 176402 bytes on disk the header says 176400. The odd
    // bytes are counted in a later patch.
    w.data_in_header = w.data_on_disk - w.data_on_disk % 4;
    patch_sizes(w.fd.get(), w.data_in_header);
  }
}

// Compares bytes 0-3 and 8-39; the sizes stand at 4-7 and 40-43.
bool plain_take_header(const std::uint8_t* h) {
  const auto header = wav_header_bytes();
  // Everything but the two size fields is what create_wav_take writes.
  return std::memcmp(h, header.data(), 4) == 0 && std::memcmp(h + 8, header.data() + 8, 32) == 0;
}

// A variable set to nothing counts as unset, so the caller goes on to its next choice.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The format fields depend on each other: 2 channels of 16 bits make a 4-byte frame, and 44100
// frames a second make 176400 bytes. A change to one needs the others changed, as well as the
// multiples of 4 used throughout for whole frames.
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header_bytes() {
  std::array<std::uint8_t, WAV_HEADER_SIZE> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], 0);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 2);
  put_u32(&h[24], 44100);
  put_u32(&h[28], 176400);
  put_u16(&h[32], 4);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], 0);
  return h;
}

// NaN is handled first because it fails both comparisons and would reach the integer cast, where
// the result is undefined. 0.5 gives 16383 (from 16383.5) and -1 gives -32767, so -32768 does not
// occur.
std::int16_t wav_sample(float value) {
  if (std::isnan(value)) return 0;
  float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

std::size_t wav_bytes_to_keep(std::size_t count, std::optional<std::uint32_t> max_bytes, std::uint32_t written,
                              bool& full) {
  if (!max_bytes) return count;
  std::uint32_t remaining = *max_bytes > written ? *max_bytes - written : 0;
  // A count that exactly fills the room falls through, so the take is marked full at once and not
  // on the next append. With a limit of 1002 and 992 written, 10 bytes remain: 16 offered bytes
  // are cut to 8.
  if (count < remaining) return count;
  full = true;
  return remaining - remaining % 4;
}

std::expected<std::unique_ptr<WavRecorder>, std::string> create_wav_take(const std::filesystem::path& path,
                                                                        std::optional<std::uint32_t> max_bytes) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, which create_unique_wav_take
  // relies on to try the next one.
  platform::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(CREATE_RECORDING + platform::os_error_text(errno));
  auto header = wav_header_bytes();
  // Written at once so that a full disk shows here, not as a silent empty take.
  if (auto sent = write_all(fd.get(), header.data(), header.size()); sent.error) {
    fd = platform::OwnedFd();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected("write wav header: " + platform::os_error_text(*sent.error));
  }
  auto recorder = std::make_unique<WavRecorder>();
  recorder->writer.fd = std::move(fd);
  recorder->writer.buffer.reserve(WAV_WRITE_BUFFER);
  recorder->path = path.string();
  recorder->max_bytes = max_bytes;
  return recorder;
}

std::expected<std::unique_ptr<WavRecorder>, std::string> create_unique_wav_take(
    const std::filesystem::path& dir, const std::string& stem, std::optional<std::uint32_t> max_bytes) {
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? stem + ".wav" : stem + " (" + std::to_string(n) + ").wav";
    auto take = create_wav_take(dir / name, max_bytes);
    // Only a taken name leads to another try, up to number 1000; any other failure would meet the
    // next name as well and is answered at once.
    if (take || take.error() != CREATE_RECORDING + platform::os_error_text(EEXIST) || n >= 1000) return take;
  }
}

void append_wav_samples(WavRecorder& recorder, std::span<const float> samples) {
  TakeWriter& w = recorder.writer;
  if (recorder.full || recorder.failed() || w.fd.get() < 0) return;
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    put_u16(&bytes[2 * i], static_cast<std::uint16_t>(wav_sample(samples[i])));
  }
  // May set `full` and still keep some bytes: the part that fits is written, and the next call
  // returns at the top.
  std::size_t keep = wav_bytes_to_keep(bytes.size(), recorder.max_bytes, recorder.written, recorder.full);
  if (keep == 0) return;
  w.buffer.insert(w.buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  std::uint64_t total = std::uint64_t(recorder.written) + keep;
  // Without a limit the count can pass 32 bits; it then stays at the maximum.
  recorder.written = total > U32_MAX ? U32_MAX : static_cast<std::uint32_t>(total);
  // Smaller amounts stay in memory until a later append or finish_wav, so a failed write can show
  // up some calls after the samples that caused it.
  if (w.buffer.size() >= WAV_WRITE_BUFFER) flush_take(w);
}

std::optional<std::string> finish_wav(std::unique_ptr<WavRecorder> recorder) {
  if (!recorder || recorder->writer.fd.get() < 0) return std::nullopt;
  TakeWriter& w = recorder->writer;
  // Must come first: the sizes below are taken from what this last write got onto the disk.
  flush_take(w);
  const int fd = w.fd.get();
  // A write cut short may have left part of a frame: the take ends on the
  // last whole one, and the header counts what is left.
  const std::uint64_t data = w.data_on_disk - w.data_on_disk % 4;
  // With 10 data bytes on disk, 8 are kept and the file becomes 52 bytes long.
  if (data != w.data_on_disk) (void)!::ftruncate(fd, static_cast<off_t>(WAV_HEADER_SIZE + data));
  patch_sizes(fd, data);
  w.fd = platform::OwnedFd();
  return std::move(w.error);
}

void repair_unfinished_takes(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error_code forms do not throw; a folder that is missing or cannot be read ends the loop
  // quietly.
  for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".wav") continue;
    // O_NOFOLLOW makes a symbolic link fail to open. The type is checked on the open descriptor,
    // so the file that was checked is the one that gets patched.
    platform::OwnedFd fd(::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::uint8_t h[WAV_HEADER_SIZE];
    if (st.st_size < off_t(WAV_HEADER_SIZE) || ::pread(fd.get(), h, sizeof h, 0) != ssize_t(sizeof h)) continue;
    if (!plain_take_header(h)) continue;
    // The file's length decides, not its header: a file of 1046 bytes has 1002 data bytes, counted
    // as 1000, and its fields become 1000 and 1036.
    std::uint64_t data = std::uint64_t(st.st_size) - WAV_HEADER_SIZE;
    data -= data % 4;
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, U32_MAX));
    // A header that is already right is not written again, so finished takes keep their
    // modification time.
    if (get_u32(h + 40) == size && get_u32(h + 4) == riff_size(size)) continue;
    patch_sizes(fd.get(), data);
  }
}

std::expected<double, std::string> trim_wav(const std::filesystem::path& path, double seconds) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  // Closes the descriptor on every return below.
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  } owner{fd};
  std::uint8_t h[WAV_HEADER_SIZE];
  std::size_t got = 0;
  // pread may answer fewer bytes than asked; the end of the file before 44 bytes is an error.
  while (got < sizeof h) {
    ssize_t n = ::pread(fd, h + got, sizeof h - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return std::unexpected(std::string("not a wav"));
  // Only the plain layout this program writes may be cut: a "fmt " chunk of 16
  // bytes of PCM and then "data" at 36, so offsets 4 and 40 are the sizes.
  if (std::memcmp(h + 12, "fmt ", 4) != 0 || get_u32(h + 16) != 16 || std::memcmp(h + 36, "data", 4) != 0) {
    return std::unexpected(std::string("not a wav"));
  }
  // Bytes per second as the header states them. 0 is replaced by 1 because the result is divided
  // by it, and a 0 frame size below for the same reason.
  double rate = get_u32(h + 28) == 0 ? 1.0 : double(get_u32(h + 28));
  std::uint64_t align = get_u16(h + 32) == 0 ? 1 : get_u16(h + 32);
  double secs = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
  double raw = secs * rate;
  // Compared as a double before the cast, since converting a value out of range is undefined; an
  // infinite length ends here too.
  std::uint64_t cut = raw >= double(U32_MAX) ? U32_MAX : static_cast<std::uint64_t>(raw);
  // Down to a whole frame: 1.00001 s at 176400 bytes a second is 176401 bytes, cut to 176400, and
  // the function answers exactly 1.0.
  cut -= cut % align;
  // Cut before the header is patched, so a failure here leaves the old sizes in place.
  if (::ftruncate(fd, static_cast<off_t>(WAV_HEADER_SIZE + cut)) != 0) return std::unexpected(platform::os_error_text(errno));
  patch_u32(fd, 4, riff_size(cut));
  patch_u32(fd, 40, static_cast<std::uint32_t>(cut));
  return double(cut) / rate;
}

std::expected<std::string, std::string> recordings_dir() {
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  if (!home) return std::unexpected(std::string("no home dir"));
  std::string base = *home;
  std::error_code ec;
  // The first folder that exists wins. With an error_code, is_directory answers false instead of
  // throwing, and the home folder stays the base.
  for (const char* music : {"/Música", "/Music"}) {
    std::string candidate = *home + music;
    if (std::filesystem::is_directory(candidate, ec)) {
      base = candidate;
      break;
    }
  }
  return base + "/Spindrel Recordings";
}

// Compares text only: the path has to be spelled the way recordings_dir builds it. Without a home
// folder nothing counts as a recording.
bool is_recording_path(std::string_view path) {
  auto dir = recordings_dir();
  if (!dir) return false;
  if (!path.starts_with(*dir)) return false;
  // "…/Spindrel Recordings Old/x.wav" is not inside the folder.
  return path.size() > dir->size() && path[dir->size()] == '/';
}

std::string recording_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // char may be signed: without the cast, the bytes of accented letters would be negative and
    // taken for control characters. They pass unchanged, so "a/é" becomes "a-é".
    auto u = static_cast<unsigned char>(c);
    bool bad = u < 0x20 || c == '"' || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '<' ||
               c == '>' || c == '|';
    out.push_back(bad ? '-' : c);
  }
  return out;
}

// Everything up to the anchor stays as it is on disk, and only later entries are checked against
// `dropped`. With a, b, c, x on disk, a, b kept and c dropped, the anchor is b and the result is
// a, b, x.
std::vector<std::string> cut_side_list(const std::vector<std::string>& on_disk, const std::vector<std::string>& kept,
                                       const std::vector<std::string>& dropped) {
  // The place of the cut: the last kept track still on the list, the same
  // occurrence of it where a path stands more than once.
  std::optional<std::size_t> anchor;
  // Goes back from the newest kept track, so one that has vanished from the disk list gives way to
  // the one before it.
  for (std::size_t i = kept.size(); i-- > 0 && !anchor;) {
    // How many times this path stands in `kept` up to here: for a, b, a the last entry is the
    // second a, so the second a on disk is looked for.
    const auto nth = static_cast<std::size_t>(std::count(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept[i]));
    std::size_t seen = 0;
    for (std::size_t d = 0; d < on_disk.size(); ++d) {
      if (on_disk[d] != kept[i]) continue;
      anchor = d;  // the last one when the list holds fewer
      if (++seen == nth) break;
    }
  }
  // With no kept track left on disk, the whole list is treated as lying after the cut.
  const std::size_t from = anchor ? *anchor + 1 : 0;
  std::vector<std::string> result(on_disk.begin(), on_disk.begin() + static_cast<std::ptrdiff_t>(from));
  std::vector<std::string> gone = dropped;
  for (std::size_t d = from; d < on_disk.size(); ++d) {
    auto it = std::find(gone.begin(), gone.end(), on_disk[d]);
    // Each dropped entry removes a single occurrence: one dropped c against two on disk leaves the
    // second.
    if (it != gone.end()) gone.erase(it);
    else result.push_back(on_disk[d]);
  }
  return result;
}

namespace {

// One side's list of a tape file rewritten by `edit`, under the lock the
// library's edits of the file take: a tape renamed or removed meanwhile is
// missing here and not written back under its old name.
template <typename Edit>
void edit_cassette_side(const std::filesystem::path& cassette_file, CassetteSide side, Edit&& edit) {
  // Held until the function returns, so that reading, editing and writing back are one step for
  // everyone who takes this lock.
  auto lock = platform::FileLock::for_file(cassette_file);
  if (!lock) return;
  auto text = platform::read_file(cassette_file);
  if (!text) return;
  // Parsing without exceptions: broken text gives a discarded value, and the file is left alone.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return;
  if (value.is_null()) value = nlohmann::json::object();
  if (!value.is_object()) return;
  const char* key = side == CassetteSide::A ? "tracks" : "tracks_b";
  std::vector<std::string> on_disk;
  // A missing key, or one that is not an array, gives `edit` an empty list; entries that are not
  // strings are left out of it.
  if (auto it = value.find(key); it != value.end() && it->is_array())
    for (const auto& entry : *it)
      if (entry.is_string()) on_disk.push_back(entry.get<std::string>());
  value[key] = edit(std::move(on_disk));
  // The sorted object's keys keep their order when carried into the ordered form.
  Json ordered = Json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  (void)platform::write_file_atomically(cassette_file, dump_pretty(ordered));
}

}  // namespace

void cut_cassette_side(const std::filesystem::path& cassette_file, CassetteSide side,
                       const std::vector<std::string>& kept, const std::vector<std::string>& dropped) {
  edit_cassette_side(cassette_file, side,
                     [&](std::vector<std::string> on_disk) { return cut_side_list(on_disk, kept, dropped); });
}

void rewrite_cassette_tracks(const std::filesystem::path& cassette_file, CassetteSide side,
                             const std::vector<std::string>& paths) {
  // Ignores the list on disk; the file is still read first, because its other keys have to be
  // carried over.
  edit_cassette_side(cassette_file, side, [&](std::vector<std::string>) { return paths; });
}

}  // namespace spindrel
