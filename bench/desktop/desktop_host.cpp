// The desktop benchmark's program: the real start-up, shell and deck, with one
// script added to the deck's page (never to the panel windows') that reports
// on standard error, through debug_log, when the boot cover is gone and the
// next frame painted ("[SNAP] [BENCH] painted"). With SPINDREL_BENCH_PLAY set
// to a file of paths (one per line) it then opens the EQ, RAD and LIB panel
// windows, loads those paths as the queue and plays the first
// ("[SNAP] [BENCH] playing"), and with SPINDREL_BENCH_PAUSE set pauses it and
// waits for the status to say so ("[SNAP] [BENCH] paused"); a change of the
// page's visibility is logged
// ("[SNAP] [BENCH] visibility hidden"). SPINDREL_BENCH_PANELS, a comma-separated list
// (empty: none), names other panels to open. SPINDREL_BENCH_CSS adds a style sheet to the
// deck's page, for finding out what a look costs (an animation turned off).
// SPINDREL_BENCH_CYCLES=N (after the pause) opens and closes the tapes window
// N times ("[SNAP] [BENCH] cycle i" after each closing). SPINDREL_BENCH_BIG names a
// tape the tapes window opens, plays with its PLAY and closes with its close key,
// logging the times ("[SNAP] [BENCH] big shown|playing|held|closing"), and the
// deck how long its shown track trailed the engine's ("[SNAP] [BENCH] deck lag").
// Each panel the deck opens is marked "[BENCH] opening <label> at <ms>" and, on
// its page (panels served from the deck's document), "[BENCH] shown <label> at
// <ms>" after its second frame: wall-clock milliseconds, so the two subtract.
// With SPINDREL_BENCH_POLICY_ONLY set it prints
// the hardware-acceleration policy the shell picks here (never, on-demand,
// always, or default when it leaves WebKit's own) and ends; the renderer and
// the time the choice took go to standard error.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "model/json.h"
#include "shell/gtk/rendering.h"
#include "shell/gtk/start.h"

namespace {

constexpr const char* SCRIPT = R"JS(<script>
(function () {
  const CYCLES = %CYCLES%;
  const BIG = %BIG%;
  if (window.__PANEL_LABEL__ === 'lib' && BIG) {
    // The tapes window with BIG open: its contents shown, its PLAY playing,
    // the longest the page's main thread was held meanwhile, then its close key.
    const S = () => window.__SPINDREL__;
    const log = (m) => S().invoke('debug_log', { msg: '[BENCH] ' + m });
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    let held = 0, tick = performance.now();
    setInterval(() => { const now = performance.now(); held = Math.max(held, now - tick - 50); tick = now; }, 50);
    (async () => {
      while (!S() || !window.openCassetteView || !document.querySelector('#cassList .ulib-tape-row')) await sleep(20);
      await sleep(2000);
      held = 0;
      let t0 = performance.now();
      window.openCassetteView(BIG);
      while (!(document.getElementById('tapeGrpName').textContent === BIG && document.querySelector('#cassViewBody .cv-row'))) await sleep(10);
      await log('big shown ' + Math.round(performance.now() - t0) + ' ms');
      await sleep(1000);
      t0 = performance.now();
      document.getElementById('tapePlay').click();
      for (;;) {
        const st = await S().invoke('status');
        if (st && st.playing && st.cassette === BIG) break;
        await sleep(20);
      }
      await log('big playing ' + Math.round(performance.now() - t0) + ' ms');
      await sleep(3000);
      await log('big held ' + Math.round(held) + ' ms');
      t0 = performance.now();
      await log('big closing');
      document.querySelector('.x-btn[data-panel="lib"]').click();
    })().catch((e) => log('FAIL ' + e));
    return;
  }
  if (window.__PANEL_LABEL__ !== undefined) {
    // When a panel's page first painted, on the clock the deck's "opening" mark used.
    const label = window.__PANEL_LABEL__;
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>
      window.__SPINDREL__.invoke('debug_log', { msg: '[BENCH] shown ' + label + ' at ' + Date.now() })));
    if (document.readyState === 'complete') painted(); else window.addEventListener('load', painted);
    return;
  }
  const PLAY = %PLAY%;
  const PANELS = %PANELS%;
  const PAUSE = %PAUSE%;
  const S = () => window.__SPINDREL__;
  const log = (m) => S().invoke('debug_log', { msg: '[BENCH] ' + m });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Whether WebKit tells the page it is hidden once its window is unmapped.
  document.addEventListener('visibilitychange', () => log('visibility ' + document.visibilityState));
  (async () => {
    while (!S() || document.getElementById('boot-loader')) await sleep(5);
    await frame();
    await frame();
    await log('painted');
    if (!PLAY) return;
    for (const name of PANELS) { await log('opening ' + name + ' at ' + Date.now()); await S().invoke('toggle_panel', { name }); }
    await S().invoke('load_queue', { paths: PLAY, start: 0 });
    for (;;) {
      const st = await S().invoke('status');
      if (st && st.playing && st.queue && st.queue.length === PLAY.length) break;
      await sleep(100);
    }
    await log('playing');
    if (!PAUSE) return;
    await S().invoke('pause');
    while ((await S().invoke('status')).playing) await sleep(100);
    await log('paused');
    if (BIG) {
      // How long the deck's shown track trails the engine's while the big tape
      // plays (the tapes window starts it), over 15 s of its playing.
      let lag = 0, since = 0, first = 0;
      const t0 = performance.now();
      while (performance.now() - t0 < 180000 && !(first && performance.now() - first > 15000)) {
        const st = await S().invoke('status');
        const shown = window.SPINDREL_LAST && window.SPINDREL_LAST();
        const now = performance.now();
        if (st && st.playing && st.cassette === BIG) {
          if (!first) first = now;
          if (!shown || shown.cassette !== BIG || shown.index !== st.index) { if (!since) since = now; lag = Math.max(lag, now - since); } else since = 0;
        }
        await sleep(50);
      }
      await log(first ? 'deck lag ' + Math.round(lag) + ' ms at most' : 'deck lag: the tape never played');
    }
    // Openings and closings of the tapes window, each left open for a while.
    for (let i = 0; i < CYCLES; i++) {
      await sleep(15000);
      await log('opening lib at ' + Date.now());
      await S().invoke('toggle_panel', { name: 'lib' });
      await sleep(12000);
      await S().invoke('toggle_panel', { name: 'lib' });
      await log('cycle ' + (i + 1));
    }
  })().catch((e) => log('FAIL ' + e));
})();
</script>
)JS";

std::string bench_script() {
  std::string script = SCRIPT;
  spindrel::Json play = nullptr;
  if (const char* list = std::getenv("SPINDREL_BENCH_PLAY")) {
    play = spindrel::Json::array();
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) play.push_back(line);
  }
  script.replace(script.find("%PLAY%"), 6, spindrel::dump_compact(play));
  spindrel::Json panels = spindrel::Json::array({"eq", "radio", "lib"});
  if (const char* list = std::getenv("SPINDREL_BENCH_PANELS")) {
    panels = spindrel::Json::array();
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
      if (!name.empty()) panels.push_back(name);
  }
  script.replace(script.find("%PANELS%"), 8, spindrel::dump_compact(panels));
  script.replace(script.find("%PAUSE%"), 7, std::getenv("SPINDREL_BENCH_PAUSE") ? "true" : "false");
  const char* cycles = std::getenv("SPINDREL_BENCH_CYCLES");
  script.replace(script.find("%CYCLES%"), 8, std::to_string(cycles ? std::atoi(cycles) : 0));
  const char* big = std::getenv("SPINDREL_BENCH_BIG");
  script.replace(script.find("%BIG%"), 5, big ? spindrel::dump_compact(spindrel::Json(big)) : "null");
  return script;
}

std::optional<spindrel::gtk::PageFile> bench_pages(std::string_view path) {
  auto page = spindrel::gtk::embedded_page(path);
  if (page && (path == "/" || path == "/index.html")) {
    static const std::string script = bench_script();
    std::size_t at = page->body.rfind("</body>");
    if (at != std::string::npos) page->body.insert(at, script);
    if (const char* css = std::getenv("SPINDREL_BENCH_CSS"); css && (at = page->body.find("</head>")) != std::string::npos)
      page->body.insert(at, std::string("<style>") + css + "</style>");
  }
  return page;
}

int print_policy() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitSettings* settings = webkit_settings_new();
  auto before = webkit_settings_get_hardware_acceleration_policy(settings);
  auto start = std::chrono::steady_clock::now();
  spindrel::gtk::choose_acceleration_policy(settings);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  auto renderer = spindrel::gtk::display_gl_renderer();
  std::fprintf(stderr, "GL renderer %s; the choice took %.1f ms\n", renderer ? renderer->c_str() : "(none)", ms);
  auto policy = webkit_settings_get_hardware_acceleration_policy(settings);
  std::puts(policy == before                                      ? "default"
            : policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "never"
            : policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS ? "always"
                                                                   : "on-demand");
  return 0;
}

}  // namespace

int main() {
  if (std::getenv("SPINDREL_BENCH_POLICY_ONLY")) return print_policy();
  spindrel::gtk::start_app({nullptr, bench_pages});
}
