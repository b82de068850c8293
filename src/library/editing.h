#pragma once
// Track editing and filling by duration: each reads one cassette file,
// changes its lists in memory and writes the whole file back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.h"

namespace spindrel::library {

// A side number: 0 is side A, every other value side B.
std::vector<std::string>& side_list(Cassette& cassette, std::uint8_t side);

std::expected<Cassette, std::string> add_to_cassette(const AppHandle& app, std::string_view name,
                                                     const std::vector<std::string>& paths, std::uint8_t side);
std::expected<Cassette, std::string> remove_track(const AppHandle& app, std::string_view name, std::size_t index,
                                                  std::uint8_t side);
std::expected<Cassette, std::string> move_track(const AppHandle& app, std::string_view name, std::size_t from,
                                                std::size_t to, std::uint8_t side);
std::expected<Cassette, std::string> move_track_side(const AppHandle& app, std::string_view name,
                                                     std::uint8_t from_side, std::size_t from, std::uint8_t to_side,
                                                     std::size_t to);

// Seconds of one file; read_track_info's duration unless a test says otherwise.
using DurationProbe = std::function<double(const std::string& path)>;
double probed_duration(const std::string& path);

// Side A takes new tracks while they fit into half the tape; from the first
// that does not, the rest of the batch goes to side B.
std::expected<Cassette, std::string> fill_cassette(const AppHandle& app, std::string_view name,
                                                   const std::vector<std::string>& paths,
                                                   const DurationProbe& duration = probed_duration);

}  // namespace spindrel::library
