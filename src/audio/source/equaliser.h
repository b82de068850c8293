#pragma once
// The ten-band graphic equaliser: peaking biquads (Audio EQ Cookbook, Q 1.4)
// in transposed direct form II, all in single precision.
#include <array>

#include "audio/app_state.h"

namespace spindrel {

struct BiquadCoeffs {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  bool operator==(const BiquadCoeffs&) const = default;
};

struct BiquadState {
  float z1 = 0, z2 = 0;
};

using EqCoeffs = std::array<BiquadCoeffs, 10>;

// One band: the identity when the band lies above 0.45 × rate or its gain is
// below 0.01 dB in magnitude.
BiquadCoeffs band_coeffs(float freq, float gain_db, float sample_rate);
EqCoeffs eq_coeffs(const std::array<float, 10>& gains, float sample_rate);

// Four channels at once: one lane per channel.
typedef float Lanes __attribute__((vector_size(16)));

struct BiquadLanes {
  Lanes b0, b1, b2, a1, a2;
};
using EqLanes = std::array<BiquadLanes, 10>;

// The memory of the ten bands for a group of four channels.
struct BandMemory {
  std::array<Lanes, 10> z1{}, z2{};
};

inline EqLanes to_lanes(const EqCoeffs& c) {
  EqLanes l;
  for (std::size_t k = 0; k < 10; ++k)
    l[k] = {Lanes{} + c[k].b0, Lanes{} + c[k].b1, Lanes{} + c[k].b2, Lanes{} + c[k].a1, Lanes{} + c[k].a2};
  return l;
}

// The ten bands over one sample of each of four channels, then the clamp.
inline Lanes run_bands(const EqLanes& c, BandMemory& m, Lanes x) {
  for (std::size_t k = 0; k < 10; ++k) {
    Lanes y = c[k].b0 * x + m.z1[k];
    m.z1[k] = c[k].b1 * x - c[k].a1 * y + m.z2[k];
    m.z2[k] = c[k].b2 * x - c[k].a2 * y;
    x = y;
  }
  const Lanes lo = Lanes{} - 1.0f, hi = Lanes{} + 1.0f;
  x = x < lo ? lo : x;
  return x > hi ? hi : x;
}

// Runs the ten bands over one sample of one channel and clamps the result.
inline float run_bands(const EqCoeffs& c, std::array<BiquadState, 10>& s, float x) {
  for (std::size_t k = 0; k < 10; ++k) {
    float y = c[k].b0 * x + s[k].z1;
    s[k].z1 = c[k].b1 * x - c[k].a1 * y + s[k].z2;
    s[k].z2 = c[k].b2 * x - c[k].a2 * y;
    x = y;
  }
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

}  // namespace spindrel
