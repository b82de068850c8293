// The `status` reply with a 1,000-track queue, through the dispatcher, to the
// compact text the front end receives: the JSON value written out, and the
// text path the shell's bridge takes (the engine's kept text).
#include <cstdio>

#include "audio/app_state.h"
#include "bench_util.h"
#include "platform/app_handle.h"
#include "shell/dispatcher.h"

using namespace spindrel;

namespace {

// Stands in for the shell, which run_command needs a handle to: there is no window position to
// report and no panel opens.
struct NoWindows : AppHandle {
  std::optional<WindowPosition> main_window_position() override { return std::nullopt; }
  [[noreturn]] void exit(int code) override { std::exit(code); }
  bool toggle_panel(const std::string&) override { return false; }
  void open_panel(const std::string&) override {}
};

}  // namespace

int main() {
  auto [state, handles] = make_app_state();
  std::vector<TrackInfo> queue;
  for (int i = 0; i < 1000; ++i) {
    TrackInfo t;
    t.title = "Track number " + std::to_string(i) + " of a long evening";
    t.artist = "Some Band With A Name";
    t.album = "The Album Title (Deluxe Edition)";
    t.year = "1999";
    t.genre = "Rock";
    t.path = "/home/user/Music/Some Band With A Name/The Album Title/" + std::to_string(i) + " Track.flac";
    // Each track gets its own duration, from 215.36 to 1214.36, so the numbers written out differ
    // along the queue.
    t.duration = 215.36 + i;
    t.format = "Flac";
    t.bitrate = 1012;
    t.sample_rate = 44100;
    t.channels = 2;
    t.size = 31'234'567;
    queue.push_back(std::move(t));
  }
  // Filled once, before any timing, so every loop below measures the same unchanged queue.
  set_queue(*state.player_status, std::move(queue));

  NoWindows app;
  const CommandSpec* spec = find_command("status");
  Json args = Json::object();
  std::vector<double> full, worker;
  std::size_t bytes = 0;
  for (int i = 0; i < 2000; ++i) {
    // Declared outside the timed lambdas: the second one writes out the value the first one
    // produced, and its destruction at the end of the pass is not timed.
    Reply r;
    worker.push_back(bench::seconds([&] { r = run_command(*spec, args, app, state); }));
    // The full cost is the command's time plus that of writing out the same reply, without running
    // the command twice: 0.2 ms and 0.3 ms are recorded as 0.5 ms.
    full.push_back(worker.back() + bench::seconds([&] { bytes = dump_compact(*r).size(); }));
  }
  std::vector<double> bridge;
  // A pass that has to build the kept text costs more than one that finds it ready; the median
  // over 2000 passes hides such rare ones.
  for (int i = 0; i < 2000; ++i)
    bridge.push_back(bench::seconds([&] { bytes = run_command_text(*spec, args, app, state)->size(); }));
  std::vector<double> text;
  // The last loop to set `bytes`, so the size printed at the end is that of this text and not of
  // the earlier replies.
  for (int i = 0; i < 2000; ++i) text.push_back(bench::seconds([&] { bytes = status_reply_text(state).size(); }));
  std::vector<double> snapshot;
  for (int i = 0; i < 2000; ++i) snapshot.push_back(bench::seconds([&] { (void)status_snapshot(state); }));
  std::printf("status through the dispatcher: median %.3f ms to the JSON value, %.3f ms to its text (min %.3f)\n",
              bench::median(worker) * 1e3, bench::median(full) * 1e3, *std::min_element(full.begin(), full.end()) * 1e3);
  // In milliseconds, as the 0.1 goal is. The factor printed with it divides the full median by
  // this one: 2 ms against 0.05 ms gives 40.
  double b = bench::median(bridge) * 1e3;
  std::printf("status through the dispatcher's text path (the bridge's): median %.3f ms (goal <= 0.1 ms: %s), "
              "%.0f x faster than the value written out\n",
              b, b <= 0.1 ? "met" : "NOT met", bench::median(full) * 1e3 / b);
  std::printf("status_reply_text (queue text written once per change): median %.3f ms, min %.3f ms, %zu bytes\n",
              bench::median(text) * 1e3, *std::min_element(text.begin(), text.end()) * 1e3, bytes);
  // Measures the part of a reply spent taking the snapshot, with nothing written out as JSON.
  std::printf("status_snapshot copy alone: median %.3f ms (goal for the reply: < 0.5 ms)\n",
              bench::median(snapshot) * 1e3);
  return 0;
}
