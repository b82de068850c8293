// Takes: header bytes, sample conversion, the tape cap, finishing, trimming,
// the recordings folder and the cassette side rewrite.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "audio/record/wav_recorder.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace spindrel;

namespace {

// Reads raw characters up to the end; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a little-endian size field: the bytes 10 B1 02 00 give 0x2B110, which is 176400. Each byte
// is widened before its shift so that the top one cannot overflow a signed int. There is no bounds
// check, so `at` + 3 must lie inside the vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The stream closes on return, so the text is in the file before the caller goes on.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A finished take of `seconds` of silence.
fs::path write_take(const fs::path& dir, double seconds) {
  auto take = create_unique_wav_take(dir, "take", std::nullopt);
  EXPECT_TRUE(take.has_value());
  // 88200 floats make one second: 44100 frames of two channels. Each becomes 16 bits on disk, so a
  // second takes 176400 bytes.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 88200), 0.25f);
  append_wav_samples(**take, samples);
  // Copied first, because finish_wav takes the take over and it cannot be used after the move.
  fs::path path = (*take)->path;
  finish_wav(std::move(*take));
  return path;
}

// Puts an environment variable back when the scope ends, even if an assertion leaves the test
// early. A variable that was not set is unset again, not set to an empty text. Only the pointer to
// the name is kept, so pass a literal.
class EnvVar {
 public:
  EnvVar(const char* name) : name_(name) {
    // Copied into a string, since a later setenv may invalidate what getenv returned.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST(WavRecorder, HeaderBytes) {
  // Little-endian fields: a 16-byte format chunk, PCM (1), 2 channels, 44100 Hz (0xAC44), 176400
  // bytes per second, 4 bytes per frame, 16 bits. Both sizes, at offsets 4 and 40, are zero until
  // the take is finished.
  const std::uint8_t expected[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                     16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                                     4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  auto header = wav_header_bytes();
  EXPECT_TRUE(std::equal(header.begin(), header.end(), expected));
}

TEST(WavRecorder, SampleConversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The input is limited to the range -1 to 1, scaled by 32767 and cut towards zero: 0.5 gives
  // 16383.5, stored as 16383. The scale is symmetric, so -32768 does not occur, and NaN becomes
  // silence.
  const Case cases[] = {{1.5f, 32767}, {-2.0f, -32767}, {0.5f, 16383}, {-1.0f, -32767}, {1.0f, 32767},
                        {0.0f, 0},     {-0.5f, -16383}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 32767}};
  for (const auto& c : cases) EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
}

TEST(WavRecorder, CapInWholeFrames) {
  struct Case {
    std::optional<std::uint32_t> cap;
    std::uint32_t written;
    std::size_t count;
    std::size_t kept;
    bool full;
  };
  // A frame is 4 bytes, so a cap of 1002 keeps 1000; half a frame would swap the channels of what
  // follows. Reaching the cap exactly already counts as full. With 2000 bytes written against a
  // cap of 1000 the answer is 0, where an unsigned subtraction would wrap to a huge room.
  const Case cases[] = {
      {1000, 0, 4096, 1000, true}, {1002, 0, 4096, 1000, true}, {0, 0, 4096, 0, true},
      {std::nullopt, 0, 4096, 4096, false}, {8192, 0, 4096, 4096, false}, {4096, 0, 4096, 4096, true},
      {1000, 2000, 4096, 0, true},
  };
  for (const auto& c : cases) {
    bool full = false;
    EXPECT_EQ(wav_bytes_to_keep(c.count, c.cap, c.written, full), c.kept);
    EXPECT_EQ(full, c.full);
  }
}

TEST(WavRecorder, CappedTakeStopsWriting) {
  spindrel::testing::TempHome home;
  auto take = create_wav_take(home.path() / "capped.wav", 1000);
  ASSERT_TRUE(take.has_value());
  // 2048 samples are 4096 bytes, so the first append alone passes the cap and is cut.
  std::vector<float> chunk(2048, 0.5f);
  append_wav_samples(**take, chunk);
  EXPECT_EQ((*take)->written, 1000u);
  EXPECT_TRUE((*take)->full);
  // Once full, later samples are dropped without an error and the count stays.
  append_wav_samples(**take, chunk);
  EXPECT_EQ((*take)->written, 1000u);
  finish_wav(std::move(*take));
  auto bytes = read_bytes(home.path() / "capped.wav");
  ASSERT_EQ(bytes.size(), 1044u);
  // The RIFF size leaves out its own first 8 bytes: 1000 of data plus the remaining 36 of the
  // header.
  EXPECT_EQ(u32_at(bytes, 4), 1036u);
  EXPECT_EQ(u32_at(bytes, 40), 1000u);
  EXPECT_EQ(bytes[44], 0xFF);  // 16383 little-endian
  EXPECT_EQ(bytes[45], 0x3F);
}

TEST(WavRecorder, FinishedTakeSizes) {
  spindrel::testing::TempHome home;
  fs::path path = write_take(home.path(), 10.0);
  auto bytes = read_bytes(path);
  // 10 s at 176400 bytes per second.
  EXPECT_EQ(u32_at(bytes, 40), 1764000u);
  EXPECT_EQ(u32_at(bytes, 4), 1764036u);
  EXPECT_EQ(bytes.size(), 1764044u);
}

// A take past 4 GiB: the count of samples handed over saturates, and so do
// the header's sizes, which count what is on disk (the file is sparse: the
// gigabytes before the last samples take no room).
TEST(WavRecorder, WrittenSaturates) {
  spindrel::testing::TempHome home;
  const fs::path path = home.path() / "long.wav";
  auto take = create_wav_take(path, std::nullopt);
  ASSERT_TRUE(take.has_value());
  constexpr std::uint64_t U32 = std::numeric_limits<std::uint32_t>::max();
  // 4294967292 is the last multiple of 4 that fits 32 bits. The 8 samples below add 16 bytes,
  // which takes the total past the limit.
  constexpr std::uint64_t BEFORE = U32 - 3;  // whole frames
  (*take)->written = static_cast<std::uint32_t>(BEFORE);
  (*take)->writer.data_on_disk = BEFORE;
  // The test sets the two counters by hand, so the file position has to be moved to match them;
  // otherwise the samples would land right after the header.
  ASSERT_GE(::lseek((*take)->writer.fd.get(), static_cast<off_t>(WAV_HEADER_SIZE + BEFORE), SEEK_SET), 0);
  std::vector<float> chunk(8, 0.25f);
  append_wav_samples(**take, chunk);
  EXPECT_EQ((*take)->written, U32);
  // An empty result means that finishing met no error, even though the sizes no longer fit the
  // header.
  EXPECT_EQ(finish_wav(std::move(*take)), std::nullopt);
  EXPECT_EQ(fs::file_size(path), WAV_HEADER_SIZE + BEFORE + 16);
  std::vector<std::uint8_t> header(WAV_HEADER_SIZE);
  // Reads the header alone; read_bytes would load more than 4 GiB of mostly empty file.
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header.data()), WAV_HEADER_SIZE);
  EXPECT_EQ(u32_at(header, 4), U32);
  EXPECT_EQ(u32_at(header, 40), U32);
}

TEST(WavRecorder, TakesInTheSameSecondKeepApart) {
  spindrel::testing::TempHome home;
  auto first = create_unique_wav_take(home.path(), "Jazz 2026", std::nullopt);
  // The first take is still open and unfinished here, so its name must count as used from the
  // moment it is created.
  auto second = create_unique_wav_take(home.path(), "Jazz 2026", std::nullopt);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fs::path((*first)->path).filename(), "Jazz 2026.wav");
  EXPECT_EQ(fs::path((*second)->path).filename(), "Jazz 2026 (2).wav");
}

TEST(WavRecorder, TrimCuts) {
  spindrel::testing::TempHome home;
  struct Case {
    double seconds;
    std::uintmax_t length;
    double answer;
  };
  // The argument is the length to keep, cut to whole frames: 2.5 s is 441000 bytes, while 0.00001
  // s is less than half a frame and keeps nothing. Negative and NaN lengths also leave a bare
  // 44-byte header, and the answer is the length really kept.
  const Case cases[] = {{2.5, 44 + 441000, 2.5}, {0.00001, 44, 0.0}, {-3.0, 44, 0.0},
                        {std::nan(""), 44, 0.0}, {1.0, 44 + 176400, 1.0}};
  for (const auto& c : cases) {
    fs::path path = write_take(home.path(), 4.0);
    auto answer = trim_wav(path, c.seconds);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_DOUBLE_EQ(*answer, c.answer);
    EXPECT_EQ(fs::file_size(path), c.length);
    auto bytes = read_bytes(path);
    // Both header sizes must follow the cut, or a player would look for audio that is gone.
    EXPECT_EQ(u32_at(bytes, 40), c.length - 44);
    EXPECT_EQ(u32_at(bytes, 4), c.length - 8);
    fs::remove(path);
  }
}

TEST(WavRecorder, TrimChecksTheLayout) {
  spindrel::testing::TempHome home;
  fs::path mp3 = spindrel::testing::make_tone(home.path() / "tone.mp3", 1.0);
  auto before = read_bytes(mp3);
  auto answer = trim_wav(mp3, 0.5);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "not a wav");
  EXPECT_EQ(read_bytes(mp3), before);

  // A RIFF/WAVE file with an extra chunk before "data" is left alone.
  const auto header = wav_header_bytes();
  auto odd = std::vector<std::uint8_t>(header.begin(), header.end());
  // Offset 36 is where the 44-byte header names its "data" chunk. The sizes are only patched at
  // fixed offsets, so a file with another chunk there must be refused, even for a cut to 0.
  std::memcpy(&odd[36], "LIST", 4);
  odd.resize(400, 0);
  {
    std::ofstream out(home.path() / "odd.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(odd.data()), static_cast<std::streamsize>(odd.size()));
  }
  EXPECT_FALSE(trim_wav(home.path() / "odd.wav", 0.0).has_value());
  EXPECT_EQ(fs::file_size(home.path() / "odd.wav"), 400u);

  // Shorter than a header, so the layout check must not read past the end.
  write_text(home.path() / "short.wav", "RIFF");
  EXPECT_FALSE(trim_wav(home.path() / "short.wav", 0.0).has_value());
  EXPECT_FALSE(trim_wav(home.path() / "missing.wav", 0.0).has_value());
}

TEST(RecordingsDir, FolderRules) {
  spindrel::testing::TempHome home;
  // The test changes and unsets this variable; the guard restores it for the tests that follow.
  EnvVar keep_profile("USERPROFILE");
  fs::path root = home.path() / "h";
  fs::create_directories(root);
  ::setenv("HOME", root.c_str(), 1);

  // Each step adds a better choice while the earlier ones still exist, which fixes the order:
  // Música, then Music, then the home folder itself.
  EXPECT_EQ(recordings_dir().value(), root.string() + "/Spindrel Recordings");
  fs::create_directories(root / "Music");
  EXPECT_EQ(recordings_dir().value(), root.string() + "/Music/Spindrel Recordings");
  fs::create_directories(root / "Música");
  EXPECT_EQ(recordings_dir().value(), root.string() + "/Música/Spindrel Recordings");

  fs::path profile = home.path() / "profile";
  fs::create_directories(profile / "Music");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", profile.c_str(), 1);
  // USERPROFILE is used only when HOME is unset, and the same folder rules apply below it.
  EXPECT_EQ(recordings_dir().value(), profile.string() + "/Music/Spindrel Recordings");

  ::unsetenv("USERPROFILE");
  EXPECT_EQ(recordings_dir().error(), "no home dir");
  // With no recordings folder to compare with, the answer is false rather than an error.
  EXPECT_FALSE(is_recording_path("/anything.wav"));
  ::setenv("HOME", root.c_str(), 1);
}

TEST(RecordingsDir, RecordingPathNeedsAFolderBoundary) {
  spindrel::testing::TempHome home;
  std::string dir = recordings_dir().value();
  struct Case {
    std::string path;
    bool inside;
  };
  // A bare prefix test would accept "Spindrel Recordings Old/take.wav" too. The prefix has to be
  // followed by a slash, and the folder itself is not a recording.
  const Case cases[] = {{dir + "/take.wav", true},      {dir + "/sub/take.wav", true},
                        {dir + " Old/take.wav", false}, {dir, false},
                        {dir + "x.wav", false},         {"/tmp/take.wav", false}};
  for (const auto& c : cases) EXPECT_EQ(is_recording_path(c.path), c.inside) << c.path;
}

TEST(RecordingsDir, SafeNames) {
  struct Case {
    std::string in, out;
  };
  // One dash for each replaced character, so the length in characters stays the same. Control
  // characters are replaced as well; spaces, dots and accented letters stay.
  const Case cases[] = {{"Jazz/Soul: Live", "Jazz-Soul- Live"},
                        {"a\\b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
                        {"Radio Música", "Radio Música"},
                        {std::string("tab\there\n", 9), "tab-here-"},
                        {"2026-12-16 09.30.00", "2026-12-16 09.30.00"}};
  for (const auto& c : cases) EXPECT_EQ(recording_safe_name(c.in), c.out);
}

TEST(CassetteRewrite, ReplacesOnlyTheSide) {
  spindrel::testing::TempHome home;
  fs::path file = home.path() / "tape.json";
  write_text(file, R"({"name": "Mix", "tracks_b": ["/b1"], "tracks": ["/a1", "/a2", "/a3"], "length_min": 60})");
  rewrite_cassette_tracks(file, CassetteSide::A, {"/a1"});
  // The whole text is compared, so the layout counts too: keys in alphabetical order, two spaces
  // of indent and no newline at the end. Side A is stored under "tracks" and side B under
  // "tracks_b"; unrelated keys are carried over.
  EXPECT_EQ(read_text(file),
            "{\n  \"length_min\": 60,\n  \"name\": \"Mix\",\n  \"tracks\": [\n    \"/a1\"\n  ],\n"
            "  \"tracks_b\": [\n    \"/b1\"\n  ]\n}");
  rewrite_cassette_tracks(file, CassetteSide::B, {});
  auto value = nlohmann::json::parse(read_text(file));
  // An emptied side stays as an empty array; its key is not dropped.
  EXPECT_EQ(value["tracks_b"], nlohmann::json::array());
  EXPECT_EQ(value["tracks"], nlohmann::json::array({"/a1"}));
}

TEST(CassetteRewrite, LeavesBadFilesAlone) {
  spindrel::testing::TempHome home;
  struct Case {
    std::string text;
    bool changed;
  };
  // Text that does not parse, an array and a string stay byte for byte as they were. null is
  // different: it is turned into an object that holds just the new side.
  const Case cases[] = {{"not json", false}, {"[1, 2]", false}, {"\"text\"", false}, {"null", true}};
  for (const auto& c : cases) {
    fs::path file = home.path() / "tape.json";
    write_text(file, c.text);
    rewrite_cassette_tracks(file, CassetteSide::B, {"/x"});
    if (c.changed) EXPECT_EQ(read_text(file), "{\n  \"tracks_b\": [\n    \"/x\"\n  ]\n}");
    else EXPECT_EQ(read_text(file), c.text);
  }
  // A tape that is gone must not be created again by the rewrite.
  rewrite_cassette_tracks(home.path() / "none.json", CassetteSide::A, {"/x"});
  EXPECT_FALSE(fs::exists(home.path() / "none.json"));
}

// True while the thread `tid` of this process waits in flock(2).
static bool waits_for_a_lock(pid_t tid) {
  // Zero means that the other thread has not yet published its id.
  if (tid == 0) return false;
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  // The first field is the number of the system call the thread is blocked in. For a running
  // thread the file holds a word instead, so the extraction fails and the answer is false.
  return syscall_file >> number && number == SYS_flock;
}

// The engine's rewrite takes the lock that the library's edits take: a tape
// renamed while it waits is not written back under its old name.
TEST(CassetteRewrite, WaitsForTheTapeLock) {
  using namespace std::chrono_literals;
  spindrel::testing::TempHome home;
  const fs::path file = home.path() / "mix.json", renamed = home.path() / "other.json";
  const std::string tape = R"({"name": "Mix", "tracks": ["/a1", "/a2"]})";
  write_text(file, tape);
  // Optional so that the lock can be let go in the middle of the test, after the rename.
  std::optional<platform::FileLock> held;
  {
    auto lock = platform::FileLock::for_file(file);
    ASSERT_TRUE(lock) << lock.error();
    held.emplace(std::move(*lock));
  }
  std::atomic<pid_t> tid{0};
  // std::launch::async forces a real thread. A deferred task would not start before get(), and the
  // loop below would never end.
  auto rewrite = std::async(std::launch::async, [&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    rewrite_cassette_tracks(file, CassetteSide::A, {"/a1"});
  });
  // Polls for the blocked state instead of sleeping for a fixed time, and also stops if the
  // rewrite finishes without waiting, which the next check reports.
  while (rewrite.wait_for(0s) != std::future_status::ready && !waits_for_a_lock(tid))
    std::this_thread::sleep_for(1ms);
  ASSERT_NE(rewrite.wait_for(0s), std::future_status::ready) << "the file was rewritten under another's lock";
  fs::rename(file, renamed);  // as a rename of the tape does, under the lock
  // Released only after the rename, so the waiting rewrite wakes up to a path that no longer
  // exists. It must look at the file after it gets the lock: data read earlier would bring the old
  // name back.
  held.reset();
  // Waits for the thread to end, so the checks below see its final effect.
  rewrite.get();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_text(renamed), tape);
}

// The recording cut made on the list as another copy of the program left it.
TEST(WavRecorder, CutSideListKeepsWhatTheOtherCopyDid) {
  using List = std::vector<std::string>;
  // `kept` and `dropped` are this copy's list on either side of the cut; `on_disk` is the list as
  // it stands now and may have been edited since.
  struct Case {
    const char* what;
    List on_disk, kept, dropped, expected;
  } cases[] = {
      {"nothing changed", {"a", "b", "c", "d"}, {"a", "b"}, {"c", "d"}, {"a", "b"}},
      {"a remove and a move stay", {"d", "b", "c"}, {"a", "b"}, {"c", "d"}, {"d", "b"}},
      {"a track added after the cut stays", {"a", "b", "c", "d", "e"}, {"a", "b"}, {"c", "d"}, {"a", "b", "e"}},
      {"the last kept track removed: cut after the one before", {"a", "c", "d"}, {"a", "b"}, {"c", "d"}, {"a"}},
      {"a path twice: the same occurrence", {"x", "a", "x", "c"}, {"x", "a", "x"}, {"c"}, {"x", "a", "x"}},
      {"everything cut", {"a", "b", "n"}, {}, {"a", "b"}, {"n"}},
  };
  // The cut falls after the last kept track still on disk, and only dropped paths behind it are
  // removed. For {d, b, c} that is after b: c goes, while d, moved to the front, stays. With {a,
  // c, d} b is missing, so the cut falls after a. With nothing kept it falls at the start, and n
  // stays because it was never in the dropped part.
  for (const auto& c : cases) EXPECT_EQ(cut_side_list(c.on_disk, c.kept, c.dropped), c.expected) << c.what;
}

// A killed run's take names all of its audio after the repair; other files stay.
TEST(WavRecorder, RepairSetsTheSizesOfUnfinishedTakes) {
  spindrel::testing::TempHome home;
  const fs::path dir = home.path() / "takes";
  fs::create_directories(dir);
  auto take = create_wav_take(dir / "cut.wav", std::nullopt);
  ASSERT_TRUE(take);
  // 132300 samples, or 264600 bytes once converted.
  std::vector<float> samples(44100 * 2 * 3 / 2, 0.25f);  // 1.5 s
  append_wav_samples(**take, samples);
  (*take)->writer.fd = platform::OwnedFd();  // killed: never finished
  {
    std::ofstream odd(dir / "other.wav", std::ios::binary);
    odd << std::string(100, 'x');
  }
  repair_unfinished_takes(dir);
  std::ifstream in(dir / "cut.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // char may be signed, so each byte goes through uint8_t first; otherwise one of 0x80 or more
  // would fill the upper bits with ones.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const std::uint32_t on_disk = static_cast<std::uint32_t>(bytes.size() - WAV_HEADER_SIZE);
  // At least one second out of the 1.5 must be there. The rest may still have been in memory when
  // the take was dropped, so the exact length is not fixed.
  EXPECT_GE(on_disk, 176400u);
  // The sizes are checked against the real length of the file, not against the samples handed
  // over.
  EXPECT_EQ(u32(40), on_disk);
  EXPECT_EQ(u32(4), on_disk + 36);
  // The name ends in .wav but the content has no WAV header, so the repair must leave it alone.
  EXPECT_EQ(fs::file_size(dir / "other.wav"), 100u);
}
