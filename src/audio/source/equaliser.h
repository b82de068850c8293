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
