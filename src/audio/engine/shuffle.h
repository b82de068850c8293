#pragma once
// The shuffle order: every index of the side but the current one, drawn with
// Knuth's MMIX linear congruential generator; the stack plays from its end.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace spindrel {

void shuffle_order(std::vector<std::size_t>& stack, std::size_t n, std::size_t current, std::uint64_t seed);
// Seeded from the wall clock's nanoseconds.
void shuffle_order(std::vector<std::size_t>& stack, std::size_t n, std::size_t current);
std::uint64_t shuffle_seed();

}  // namespace spindrel
