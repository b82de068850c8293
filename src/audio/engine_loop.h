#pragma once
#include "audio/app_state.h"

namespace spindrel {

// The engine thread's body: applies messages in arrival order and wakes at
// least every 120 ms for position, listening time and end of track.
void audio_engine_loop(EngineHandles handles);

}  // namespace spindrel
