#pragma once
// Helpers shared by the tag tests: audio files made with ffmpeg, picture
// bytes with the right magic numbers, and byte-level file comparisons.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

#include "audio/tags/data_uri.h"
#include "audio/tags/tag_writer.h"
#include "model/tag_data.h"
#include "support/test_support.h"

namespace spindrel::testing {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Image bytes of a given size; only the start tells the format.
inline std::string png_bytes(std::size_t size = 300, char fill = 'p') {
  std::string b = "\x89PNG\r\n\x1A\n";
  b.resize(size, fill);
  return b;
}
inline std::string jpeg_bytes(std::size_t size = 300, char fill = 'j') {
  std::string b = "\xFF\xD8\xFF\xE0";
  b.resize(size, fill);
  return b;
}

// write_tag_data's error text, empty on success.
inline std::string write_error(const TagData& data) {
  auto written = write_tag_data(data.path, data);
  return written ? std::string() : written.error();
}

// The files of a folder, to see that no temporary copy was left behind.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The audio as ffmpeg decodes it, as an MD5 text: equal for equal sound.
inline std::string decoded_md5(const std::filesystem::path& path) {
  auto run = platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"},
       .timeout = std::chrono::seconds(120)});
  if (!run || !run->success()) throw std::runtime_error("ffmpeg could not decode " + path.string());
  return run->out;
}

// Tag fixtures written, and tags read back, with mutagen (tag_items.py): a
// writer and reader independent of the player's. Nothing when python3 has no
// mutagen; the tests then skip.
inline std::optional<std::string> python_with_mutagen() {
  // Debian's own python3 first: another one on the search path may lack the package.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    auto run = platform::run_process({.argv = {python, "-c", "import mutagen"}, .timeout = std::chrono::seconds(60)});
    if (run && run->success()) return std::string(python);
  }
  return std::nullopt;
}

inline std::string run_tag_items(const std::vector<std::string>& args) {
  static const std::optional<std::string> python = python_with_mutagen();
  if (!python) throw std::runtime_error("python3-mutagen is missing");
  std::vector<std::string> argv = {*python, std::string(SPINDREL_TEST_SOURCE_DIR) + "/audio/tag_items.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process({.argv = argv, .timeout = std::chrono::seconds(120)});
  if (!run || !run->success())
    throw std::runtime_error("tag_items.py failed: " + (run ? run->err : run.error()));
  return run->out;
}

// A copy of `audio` tagged by mutagen as `kind` (see tag_items.py).
inline std::filesystem::path make_tagged(const std::string& kind, const std::filesystem::path& audio,
                                         const std::filesystem::path& out) {
  run_tag_items({"make", kind, audio.string(), out.string()});
  return out;
}

// Every item mutagen reads in the file, one a line, sorted.
inline std::vector<std::string> stored_items(const std::filesystem::path& path) {
  std::istringstream lines(run_tag_items({"dump", path.string()}));
  std::vector<std::string> items;
  for (std::string line; std::getline(lines, line);) items.push_back(line);
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace spindrel::testing
