#include "audio/engine_loop.h"

#include <chrono>

#include "audio/engine/engine.h"

namespace spindrel {

bool engine_turn(Engine& engine, Channel<PlayerCmd>::Receiver& rx, SharedStatus& status) {
  using namespace std::chrono_literals;
  std::optional<PlayerCmd> message;
  const bool rest = engine.at_rest();
  // While a track's file opens, ticks come often, so that it starts soon after.
  auto got = rest ? rx.recv(message) : rx.recv_for(engine.loading() ? 10ms : 120ms, message);
  if (got == Channel<PlayerCmd>::Recv::Disconnected) return false;
  if (rest) engine.end_rest();
  const bool handled = got == Channel<PlayerCmd>::Recv::Message;
  if (handled) engine.handle(std::move(*message));
  if (engine.tick() || handled) note_status_change(status);
  return true;
}

void audio_engine_loop(EngineHandles handles) {
  auto output = open_default_output();
  if (!output) {
    std::lock_guard lock(handles.player_status->mutex);
    handles.player_status->status.error = "no audio output: " + output.error();
    end_output_thread();
    return;
  }
  {
    Engine engine(**output, engine_deps(handles));
    while (engine_turn(engine, handles.rx, *handles.player_status)) {
    }
  }
  output->reset();
  end_output_thread();
}

}  // namespace spindrel
