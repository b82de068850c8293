#include "audio/engine_loop.h"

#include <chrono>

namespace spindrel {

void audio_engine_loop(EngineHandles handles) {
  using namespace std::chrono_literals;
  for (;;) {
    auto message = handles.rx.recv_for(120ms);
    (void)message;  // playback arrives with the engine proper
  }
}

}  // namespace spindrel
