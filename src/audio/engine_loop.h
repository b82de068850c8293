#pragma once
#include "audio/app_state.h"

namespace spindrel {

class Engine;

// The engine thread's body: applies messages in arrival order and wakes at
// least every 120 ms for position, listening time and end of track while
// something plays or may run out; at rest it sleeps until the next message.
void audio_engine_loop(EngineHandles handles);

// One turn of that loop: waits for a message (120 ms at most unless the
// engine is at rest), handles it, ticks, and tells readers of the status when
// it may have changed. False once every sender is gone.
bool engine_turn(Engine& engine, Channel<PlayerCmd>::Receiver& rx, SharedStatus& status);

}  // namespace spindrel
