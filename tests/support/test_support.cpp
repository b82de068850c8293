#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/process.h"

namespace spindrel::testing {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "spindrel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so tmpl now names the created folder.
  root_ = tmpl;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "USERPROFILE"}) {
    const char* old = std::getenv(name);
    // nullopt marks a variable that was not set, which the destructor must unset again rather than
    // set to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("HOME", root_.c_str(), 1);
  // The XDG folders are only named here; creating them is left to the code that uses them.
  setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
  unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
  for (auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(root_, ec);
}

CountingFfprobe::CountingFfprobe(const std::filesystem::path& folder, const std::string& duration)
    : log_(folder / "ffprobe-runs"), saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
  std::filesystem::create_directories(folder);
  // One short line per run: appends that small never interleave.
  std::ofstream(folder / "ffprobe") << "#!/bin/sh\necho run >> '" << log_.string() << "'\necho " << duration << "\n";
  // Without the execute permission the search along PATH would pass over the script.
  std::filesystem::permissions(folder / "ffprobe", std::filesystem::perms::owner_all);
  setenv("PATH", (folder.string() + ":" + saved_path_).c_str(), 1);
}

CountingFfprobe::~CountingFfprobe() { setenv("PATH", saved_path_.c_str(), 1); }

int CountingFfprobe::runs() const {
  // Before the first run there is no log; the stream then fails to open and the count stays 0.
  std::ifstream in(log_);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

void FakeApp::exit(int code) {
  exit_code = code;
  // Throwing keeps the promise of [[noreturn]] without ending the test program; exit_code is set
  // first, so it can be read after the catch.
  throw ExitCalled{code};
}

bool FakeApp::toggle_panel(const std::string& label) {
  auto it = std::find(opened_panels.begin(), opened_panels.end(), label);
  if (it != opened_panels.end()) {
    opened_panels.erase(it);
    return false;
  }
  opened_panels.push_back(label);
  return true;
}

std::filesystem::path make_tone(const std::filesystem::path& path, double seconds,
                                const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
  // ffmpeg applies options to the next file named, so these must stand after the input and before
  // the output path.
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back(path.string());
  auto result = platform::run_process({argv, std::nullopt, std::chrono::seconds(60)});
  if (!result || !result->success())
    throw std::runtime_error("ffmpeg could not make " + path.string() + ": " + (result ? result->err : result.error()));
  return path;
}

std::filesystem::path make_joined_mp3(const std::filesystem::path& path) {
  const auto mono = path.string() + ".mono.mp3", stereo = path.string() + ".stereo.mp3";
  // No Xing header, because the first part's would state the length of that part alone and not of
  // the joined file.
  make_tone(mono, 3.0, {"-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-write_xing", "0"});
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1320*t):s=44100:d=3",
                                   "-c:a", "libmp3lame", "-write_xing", "0", stereo};
  auto result = platform::run_process({argv, std::nullopt, std::chrono::seconds(60)});
  if (!result || !result->success())
    throw std::runtime_error("ffmpeg could not make " + stereo + ": " + (result ? result->err : result.error()));
  {
    // The inner block closes the stream, so the joined file is fully written before the path is
    // returned.
    std::ofstream out(path, std::ios::binary);
    for (const auto& part : {mono, stereo}) out << std::ifstream(part, std::ios::binary).rdbuf();
  }
  std::filesystem::remove(mono);
  std::filesystem::remove(stereo);
  return path;
}

// The count only grows, so callers compare two readings. rchar counts what read calls return,
// including data from the page cache; 0 means it could not be read.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

std::filesystem::path zero_file(const std::filesystem::path& path, std::uint64_t size, const std::string& head) {
  std::ofstream(path, std::ios::binary) << head;
  // The temporary stream above is closed by now, so head is in the file before it is extended. A
  // size smaller than head would cut it off.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot size " + path.string());
  return path;
}

Json nested_arrays(std::size_t levels) {
  Json v = Json::array();
  // The first array counts as level one: for 3 levels the loop runs twice, from [] to [[]] to
  // [[[]]]. Both 0 and 1 give [].
  for (std::size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

}  // namespace spindrel::testing
