#include "audio/engine_loop.h"

#include <chrono>
#include <cstdio>

#include "audio/engine/engine.h"
#include "audio/output/retrying_output.h"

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
  {
    // Without an output the deck still takes tapes and commands; each play
    // tries the output again, so a sound server started later is found.
    RetryingOutput output;
    if (auto opened = output.open(); !opened) {
      std::fprintf(stderr, "[audio] %s\n", opened.error().c_str());
      std::lock_guard lock(handles.player_status->mutex);
      handles.player_status->status.error = opened.error();
    }
    Engine engine(output, engine_deps(handles));
    while (engine_turn(engine, handles.rx, *handles.player_status)) {
    }
  }
  end_output_thread();
}

}  // namespace spindrel
