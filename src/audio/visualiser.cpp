#include "audio/visualiser.h"

namespace spindrel {

VizData compute_viz(const AppState& state) {
  std::lock_guard lock(state.viz_ring->mutex);
  return {};  // the analysis arrives with the audio engine
}

}  // namespace spindrel
