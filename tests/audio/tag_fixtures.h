#pragma once
// Helpers shared by the tag tests: audio files made with ffmpeg, picture
// bytes with the right magic numbers, and byte-level file comparisons.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace spindrel::testing
