#pragma once
// Track editing and filling by duration: each reads one cassette file,
// changes its lists in memory and writes the whole file back.
#include <cstddef>
#include <cstdint>
#include <expected>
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

// Side A takes new tracks while they fit into half the tape; from the first
// that does not, the rest of the batch goes to side B. Side A's tracks and
// the new ones are probed together, each once, through the cache.
std::expected<Cassette, std::string> fill_cassette(const AppHandle& app, std::string_view name,
                                                   const std::vector<std::string>& paths,
                                                   ProbeCache& cache = probe_cache());

}  // namespace spindrel::library
