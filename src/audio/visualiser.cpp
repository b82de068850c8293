/*
 * Turns the newest samples already heard into a short waveform and a row of spectrum bars. The
 * entry point locks the ring and converts the playback lead into a sample count; the analysis
 * takes no ring lock itself, so its caller must keep the ring still. The plan's buffers are
 * shared, so its own mutex is taken second, inside the ring's.
 */
#include "audio/visualiser.h"

#include <algorithm>
#include <cmath>

namespace spindrel {

VizData compute_viz(const AppState& state) {
  // The ring stays locked through the whole analysis, FFT included.
  VizRing& viz = *state.viz_ring;
  std::lock_guard lock(viz.mutex);
  const double ahead = viz.unheard ? viz.unheard() : 0.0;
  const auto unheard = static_cast<std::size_t>(std::clamp(ahead * viz.rate, 0.0, static_cast<double>(VIZ_RING_CAPACITY)));
  return analyse_viz(viz.samples, *state.fft_plan, unheard);
}

VizData analyse_viz(const SampleRing& ring, FftPlan& plan, std::size_t unheard) {
  VizData viz;
  // With 1000 samples and 200 unheard, n is 800: the wave starts at sample 560 and the FFT frame
  // at 288.
  const std::size_t n = ring.size() - std::min(unheard, ring.size());
  if (n < MIN_VIZ_SAMPLES) return viz;

  const std::size_t tail_len = std::min(n, WAVE_WINDOW);
  const std::size_t tail_start = n - tail_len;
  const std::size_t step = std::max<std::size_t>(1, tail_len / WAVE_POINTS);
  viz.wave.resize(WAVE_POINTS);
  for (std::size_t k = 0; k < WAVE_POINTS; ++k)
    viz.wave[k] = k * step < tail_len ? ring[tail_start + k * step] : 0.0f;

  viz.spectrum.assign(SPECTRUM_BANDS, 0.0f);
  // From 64 to 511 samples the wave is filled and the bars stay at zero.
  if (n < FFT_SIZE) return viz;

  std::lock_guard lock(plan.mutex);
  constexpr float TWO_PI = 6.2831855f;
  const std::size_t frame_start = n - FFT_SIZE;
  for (std::size_t i = 0; i < FFT_SIZE; ++i) {
    // The Hann window fades both ends of the frame to zero, so its cut edges do not smear energy
    // across the bins.
    float window = 0.5f - 0.5f * std::cos(TWO_PI * static_cast<float>(i) / static_cast<float>(FFT_SIZE - 1));
    plan.in[i][0] = ring[frame_start + i] * window;
    plan.in[i][1] = 0.0f;
  }
  fftwf_execute(plan.plan);

  std::array<float, SPECTRUM_BINS> mags;
  float total = 0, peak = 0;
  for (std::size_t j = 0; j < SPECTRUM_BINS; ++j) {
    mags[j] = std::sqrt(plan.out[j][0] * plan.out[j][0] + plan.out[j][1] * plan.out[j][1]);
    total += mags[j];
    peak = std::max(peak, mags[j]);
  }
  // Written as a negation so that a NaN total also leaves the bars flat.
  if (!(total > SPECTRUM_SILENCE)) return viz;
  peak = std::max(peak, PEAK_FLOOR);

  for (std::size_t l = 0; l < SPECTRUM_BANDS; ++l) {
    // Band edges grow as powers of two. Band 0 would be empty (1 to 1), so it is widened to bin 1;
    // band 13 covers bins 172 to 255. Bin 0 is in no band but still counts towards the peak.
    auto lo = static_cast<std::size_t>(std::exp2(static_cast<float>(l) / 14.0f * 8.0f));
    auto hi = static_cast<std::size_t>(std::exp2(static_cast<float>(l + 1) / 14.0f * 8.0f));
    hi = std::min(std::max(hi, lo + 1), SPECTRUM_BINS);
    float sum = 0;
    for (std::size_t j = lo; j < hi; ++j) sum += mags[j];
    float v = sum / static_cast<float>(hi - lo) / peak;
    viz.spectrum[l] = std::pow(std::clamp(v, 0.0f, 1.0f), BAR_EXPONENT);
  }
  return viz;
}

}  // namespace spindrel
