// Times list_cassettes and read_cassette over a library of 500 cassettes of
// 20 tracks each, in a private temporary home, and compares read_cassette
// with the probes it has to make.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/metadata.h"
#include "library/folder.h"
#include "library/store.h"
#include "platform/process.h"
#include "platform/app_handle.h"

namespace fs = std::filesystem;
using namespace spindrel;

namespace {

constexpr int CASSETTES = 500;
constexpr int TRACKS = 20;  // ten per side
// The 10,000 track entries of the library share these files, so the set-up runs ffmpeg 40 times
// and not once per entry.
constexpr int AUDIO_FILES = 40;

struct BenchApp : AppHandle {
  std::optional<WindowPosition> main_window_position() override { return std::nullopt; }
  [[noreturn]] void exit(int code) override { std::exit(code); }
  bool toggle_panel(const std::string&) override { return false; }
  void open_panel(const std::string&) override {}
};

// Needs at least one run, as it indexes the sorted times without an empty check. 15 runs pick
// index 7, 5 runs index 2.
double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Writes a two-second tone whose pitch follows the index (220 Hz for 0, 610 Hz for 39), with title
// and artist tags for the probe to read. ffmpeg picks the format from the path's extension. A
// failure ends the program, since the cassettes would point at a missing file.
void make_audio(const fs::path& path, int index) {
  auto run = platform::run_process({{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(220 + index * 10) + ":duration=2",
                                     "-metadata", "title=Track " + std::to_string(index), "-metadata",
                                     "artist=Bench", path.string()},
                                    std::nullopt,
                                    std::chrono::seconds(60),
                                    {}});
  if (!run || !run->success()) {
    std::fprintf(stderr, "ffmpeg failed for %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "spindrel-bench-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so `root` can only be taken from it afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  // Both variables must be set before the library folder is looked up below, so that the lookup
  // leads into the temporary directory and not the user's own data.
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  BenchApp app;

  std::vector<std::string> audio;
  for (int i = 0; i < AUDIO_FILES; ++i) {
    // Even indexes become FLAC and odd ones MP3, 20 of each, so every cassette mixes the two
    // formats.
    fs::path path = root / "music" / ("track" + std::to_string(i) + (i % 2 ? ".mp3" : ".flac"));
    fs::create_directories(path.parent_path());
    make_audio(path, i);
    audio.push_back(path.string());
  }
  auto folder = library::cassettes_dir(app);
  if (!folder) return 1;
  for (int c = 0; c < CASSETTES; ++c) {
    Cassette cassette{"Bench tape " + std::to_string(c), {}, {}, 90, "#336699", R"({"style":"classic"})"};
    // Each tape starts one file later than the one before and wraps at 40: tape 3 has files 3 to
    // 12 on the first side and 13 to 22 on the second, tape 39 starts with 39, 0, 1.
    for (int t = 0; t < TRACKS; ++t)
      (t < TRACKS / 2 ? cassette.tracks : cassette.tracks_b).push_back(audio[(c + t) % AUDIO_FILES]);
    if (!library::write_cassette_at(library::cassette_path_in(*folder, cassette.name), cassette)) return 1;
  }

  std::size_t listed = 0;
  const double list_ms = median_ms(15, [&] { listed = library::list_all_cassettes(app).size(); });
  // Includes the listing itself, so the cost of the JSON alone is this figure less list_ms.
  const double list_reply_ms = median_ms(15, [&] {
    Json reply = Json::array();
    for (const Cassette& c : library::list_all_cassettes(app)) reply.push_back(cassette_json(c));
    listed = dump_compact(reply).size();
  });

  constexpr int READS = 50;
  // Reads every tenth tape, 0 to 490, so CASSETTES must stay above 490 or a read fails and ends
  // the program. Each timing covers all 50 reads and is divided down to one cassette.
  const double read_ms = median_ms(5, [&] {
    for (int c = 0; c < READS; ++c) {
      auto cassette = library::read_cassette(app, "Bench tape " + std::to_string(c * 10));
      if (!cassette) std::exit(1);
      listed += dump_compact(library::cassette_full_reply(*cassette)).size();
    }
  }) / READS;
  // Uses the index formula the tapes were filled with, so it probes the very files of the 50 tapes
  // read above, in the same order.
  const double probes_ms = median_ms(5, [&] {
    for (int c = 0; c < READS; ++c)
      for (int t = 0; t < TRACKS; ++t) listed += read_track_info(audio[(c * 10 + t) % AUDIO_FILES]).size;
  }) / READS;

  std::printf("library: %d cassettes x %d tracks\n", CASSETTES, TRACKS);
  std::printf("list_all_cassettes:            %8.2f ms (%.1f us per cassette)\n", list_ms, list_ms * 1000 / CASSETTES);
  std::printf("list_cassettes reply (JSON):   %8.2f ms\n", list_reply_ms);
  std::printf("read_cassette (20 probes):     %8.3f ms per cassette\n", read_ms);
  std::printf("the 20 read_track_info probes: %8.3f ms per cassette\n", probes_ms);
  // 1.00 means a read costs no more than its probes one after another; what lies above that is
  // loading the tape and building and writing its reply.
  std::printf("read_cassette / probes:        %8.2f\n", read_ms / probes_ms);

  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up cannot spoil a finished benchmark.
  fs::remove_all(root, ec);
  return 0;
}
