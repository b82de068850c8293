/*
 * Asks the engine to end a running radio take, polls the shared status until it has ended, then
 * puts the recorded file on the loaded tape from a separate thread. Both waits share one deadline,
 * and passing it is reported on stderr.
 */
#include "shell/take_on_quit.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audio/app_state.h"
#include "library/editing.h"
#include "library/handoff.h"
#include "platform/app_handle.h"

namespace spindrel {

void end_take_for_quit(AppHandle& app, const AppState& state, std::chrono::milliseconds limit) {
  auto recording = [&] {
    std::lock_guard lock(state.player_status->mutex);
    return state.player_status->status.recording && state.player_status->status.is_radio;
  };
  if (!recording()) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Sent once, before the loop, because the command is a toggle.
  state.send(cmd::ToggleRecord{library::loaded_cassette_file(app, state)});
  while (recording()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "spindrel: the take did not end before quitting\n");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::optional<std::string> path, cassette;
  std::uint8_t side = 0;
  {
    // Copied under one lock, so path, tape and side belong to the same status.
    std::lock_guard lock(state.player_status->mutex);
    const PlayerStatus& st = state.player_status->status;
    path = st.rec_path;
    cassette = st.cassette;
    side = st.side;
  }
  if (!path || !cassette) return;
  // The tape's file may sit on a share that stopped answering: the add runs
  // on a thread of its own and is waited for until the deadline only.
  auto done = std::make_shared<std::promise<void>>();
  // Unlike a future from std::async, this one does not block when destroyed, so giving up returns
  // at once.
  auto finished = done->get_future();
  std::thread([&app, done, path = *path, cassette = *cassette, side] {
    auto tape = library::read_cassette(app, cassette);
    // A take already on that side is not added twice; if the tape cannot be read, the add is still
    // tried.
    const bool there = tape && std::ranges::find(library::side_list(*tape, side), path) !=
                                         library::side_list(*tape, side).end();
    if (!there) {
      if (auto added = library::add_to_cassette(app, cassette, {path}, side); !added)
        std::fprintf(stderr, "spindrel: the take %s could not be put on the tape \"%s\": %s\n", path.c_str(),
                     cassette.c_str(), added.error().c_str());
    }
    done->set_value();
  }).detach();
  // With the default 4000 ms, a take that needed 3000 to end leaves 1000 here.
  if (finished.wait_until(deadline) != std::future_status::ready)
    std::fprintf(stderr, "spindrel: the take %s was not put on the tape before quitting\n", path->c_str());
}

}  // namespace spindrel
