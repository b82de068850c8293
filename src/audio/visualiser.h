#pragma once
#include "audio/app_state.h"

namespace spindrel {

// The wave and spectrum of the newest samples; both empty below 64 samples.
VizData compute_viz(const AppState& state);

}  // namespace spindrel
