#include "audio/engine_loop.h"

#include <chrono>

#include "audio/engine/engine.h"

namespace spindrel {

void audio_engine_loop(EngineHandles handles) {
  using namespace std::chrono_literals;
  auto output = open_default_output();
  if (!output) {
    std::lock_guard lock(handles.player_status->mutex);
    handles.player_status->status.error = "no audio output: " + output.error();
    end_output_thread();
    return;
  }
  {
    Engine engine(**output, engine_deps(handles));
    std::optional<PlayerCmd> message;
    for (;;) {
      message.reset();
      auto got = handles.rx.recv_for(120ms, message);
      if (got == Channel<PlayerCmd>::Recv::Disconnected) break;
      if (got == Channel<PlayerCmd>::Recv::Message) engine.handle(std::move(*message));
      engine.tick();
    }
  }
  output->reset();
  end_output_thread();
}

}  // namespace spindrel
