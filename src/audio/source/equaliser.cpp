/*
 * Turns the ten gains into per-band filter coefficients, one independent biquad each, for a given
 * sample rate.
 */
#include "audio/source/equaliser.h"

#include <cmath>

namespace spindrel {

BiquadCoeffs band_coeffs(float f, float g, float rate) {
  // Negated comparisons also send NaN here. At 44100 Hz, bands from 19845 Hz up pass through
  // unchanged.
  if (!(0.45f * rate > f) || !(std::fabs(g) >= 0.01f)) return {};
  constexpr float TWO_PI = 6.2831855f;
  float A = std::pow(10.0f, g / 40.0f);
  float w = TWO_PI * f / rate;
  float alpha = std::sin(w) / 2.8f;
  float a0 = 1.0f + alpha / A;
  float cos2 = -2.0f * std::cos(w) / a0;
  return BiquadCoeffs{(1.0f + alpha * A) / a0, cos2, (1.0f - alpha * A) / a0, cos2, (1.0f - alpha / A) / a0};
}

EqCoeffs eq_coeffs(const std::array<float, 10>& gains, float rate) {
  EqCoeffs c;
  for (std::size_t k = 0; k < 10; ++k) c[k] = band_coeffs(EQ_BAND_FREQS[k], gains[k], rate);
  return c;
}

}  // namespace spindrel
