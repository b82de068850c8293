#pragma once
// Quitting during a take ends it as REC would and puts it on the tape, as
// the deck does when it sees a take end: the deck is gone by then.
#include <chrono>

namespace spindrel {

class AppHandle;
struct AppState;

// Ends the running take (if any) and adds it to the loaded tape's current
// side. Gives up after `limit`: a stuck engine or a share that stopped
// answering never holds the program's end up for longer.
void end_take_for_quit(AppHandle& app, const AppState& state,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(4000));

}  // namespace spindrel
