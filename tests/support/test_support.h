#pragma once
// Shared helpers for the core tests: a private home for each test, a headless
// application handle and audio fixtures made with ffmpeg.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/json.h"
#include "platform/app_handle.h"

namespace spindrel::testing {

// A fresh folder under the test's temporary root; HOME and the XDG folders
// point into it for the test's duration.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An application handle without windows; records what was asked of it.
class FakeApp : public AppHandle {
 public:
  std::optional<WindowPosition> position;
  int exit_code = -1;
  std::vector<std::string> opened_panels;

  std::optional<WindowPosition> main_window_position() override { return position; }
  [[noreturn]] void exit(int code) override;
  bool toggle_panel(const std::string& label) override;
  void open_panel(const std::string& label) override { opened_panels.push_back(label); }
};

// Thrown by FakeApp::exit so a test can see the program would have ended.
struct ExitCalled {
  int code;
};

// Writes a sine tone file with ffmpeg (format chosen by the extension).
std::filesystem::path make_tone(const std::filesystem::path& path, double seconds,
                                const std::vector<std::string>& extra_args = {});

// Two MP3s without Xing headers joined end to end, as some rips and podcast
// parts are: 3 s of 22,050 Hz mono at 440 Hz, then 3 s of 44,100 Hz stereo
// with 440 Hz on the left and 1320 Hz on the right.
std::filesystem::path make_joined_mp3(const std::filesystem::path& path);

// The bytes this process and the children it has waited for have read so
// far, whatever read them.
std::uint64_t bytes_read();

// A file of `size` bytes: `head`, then zeros that take no room on disk.
std::filesystem::path zero_file(const std::filesystem::path& path, std::uint64_t size, const std::string& head = {});

// An ffprobe first on the search path that notes each run and prints
// `duration`: a probe of a file only ffprobe can measure counts once. The
// search path is put back when it goes.
class CountingFfprobe {
 public:
  explicit CountingFfprobe(const std::filesystem::path& folder, const std::string& duration = "4.5");
  ~CountingFfprobe();
  int runs() const;

 private:
  std::filesystem::path log_;
  std::string saved_path_;
};

// `levels` arrays inside each other, built by moving (a copy would recurse).
Json nested_arrays(std::size_t levels);

}  // namespace spindrel::testing
