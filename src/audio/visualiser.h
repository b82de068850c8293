#pragma once
#include "audio/app_state.h"

namespace spindrel {

inline constexpr std::size_t MIN_VIZ_SAMPLES = 64;
inline constexpr std::size_t WAVE_WINDOW = 240;
inline constexpr std::size_t WAVE_POINTS = 60;
inline constexpr std::size_t FFT_SIZE = 512;
inline constexpr std::size_t SPECTRUM_BINS = 256;
inline constexpr float SPECTRUM_SILENCE = 0.8f;
inline constexpr float PEAK_FLOOR = 0.000001f;
inline constexpr std::size_t SPECTRUM_BANDS = 14;
inline constexpr float BAR_EXPONENT = 0.6f;

// The wave and spectrum of the newest samples; both empty below 64 samples.
VizData compute_viz(const AppState& state);

// The analysis itself, over samples oldest first, leaving out the newest
// `unheard` of them (not played yet).
VizData analyse_viz(const SampleRing& samples, FftPlan& plan, std::size_t unheard = 0);

}  // namespace spindrel
