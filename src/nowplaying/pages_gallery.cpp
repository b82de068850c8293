// The gallery browser source: the current track's background picture (or
// its cover) over the whole canvas, crossfading on every change.
#include "nowplaying/pages.h"

namespace spindrel {

namespace {

// Each message's picture address goes to show(), which ignores the one already current. A probe
// image loads it first, so the fade starts only once the picture has arrived; attempt numbers
// discard a slow load that a newer address has overtaken. With front at 0, layer-b gets the
// picture and the shown class, layer-a loses it, and front becomes 1. On a stream error the source
// is closed before the timer is set, so the browser's own reconnect cannot run beside it. show('')
// also clears current, letting the same picture load again afterwards. Waits run 1000, 2000, 4000,
// 8000, then 15000 ms until a message resets them.
constexpr std::string_view GALLERY = R"PAGE(<!doctype html>
<!--
  Spindrel Player - Background gallery, a browser source for streaming software.
  Query parameters:
    fit=contain      show each picture whole             (default: cover, fill the page)
    fade=800         crossfade duration, milliseconds    (default: 800)
    dim=0            black layer over the pictures, 0..1 (default: 0)
    fallback=none    no cover when there is no background (default: use the cover)
    host=127.0.0.1   server address when opened as a file (default: 127.0.0.1)
    port=8321        server port when opened as a file    (default: 8321)
-->
<html lang="es">
<head>
<meta charset="utf-8">
<title>Spindrel Player — Background gallery</title>
<style>
  html, body { margin: 0; padding: 0; width: 100%; height: 100%; background: transparent; overflow: hidden; }
  .layer {
    position: fixed; left: 0; top: 0; width: 100%; height: 100%;
    object-fit: cover; object-position: center; opacity: 0; transition: opacity 800ms ease;
  }
  .layer.shown { opacity: 1; }
  #dim { position: fixed; left: 0; top: 0; width: 100%; height: 100%; background: #000; opacity: 0; pointer-events: none; }
</style>
</head>
<body>
<img class="layer" id="layer-a" alt="">
<img class="layer" id="layer-b" alt="">
<div id="dim"></div>
<script>
(function () {
  'use strict';
  var RETRY_FIRST_MS = 1000;
  var RETRY_MAX_MS = 15000;
  var DEFAULT_FADE_MS = 800;

  var params = new URLSearchParams(location.search);
  var layers = [document.getElementById('layer-a'), document.getElementById('layer-b')];
  var fit = params.get('fit') === 'contain' ? 'contain' : 'cover';
  var fade = parseInt(params.get('fade'), 10);
  if (!(fade >= 0)) fade = DEFAULT_FADE_MS;
  var dim = parseFloat(params.get('dim'));
  dim = isFinite(dim) ? Math.min(1, Math.max(0, dim)) : 0;
  var useCover = params.get('fallback') !== 'none';

  layers.forEach(function (layer) {
    layer.style.objectFit = fit;
    layer.style.transitionDuration = fade + 'ms';
  });
  document.getElementById('dim').style.opacity = String(dim);

  function serverBase() {
    if (location.protocol.indexOf('http') === 0) return '';
    var host = params.get('host') || '127.0.0.1';
    if (host.indexOf(':') >= 0 && host.charAt(0) !== '[') host = '[' + host + ']';
    return 'http://' + host + ':' + (params.get('port') || '8321');
  }

  function imageUrl(value) { return typeof value === 'string' && /^https?:\/\//i.test(value) ? value : ''; }

  var current = '';
  var front = 0;
  var attempt = 0;

  function hideBoth() {
    layers[0].classList.remove('shown');
    layers[1].classList.remove('shown');
  }

  function show(url) {
    if (url === current) return;
    current = url;
    var mine = ++attempt;
    if (!url) return hideBoth();
    var probe = new Image();
    probe.onload = function () {
      if (mine !== attempt) return;
      var back = layers[1 - front];
      back.src = url;
      back.classList.add('shown');
      layers[front].classList.remove('shown');
      front = 1 - front;
    };
    // The failed address stays current, so it is not tried again until
    // another one has come in between.
    probe.onerror = function () {
      if (mine === attempt) hideBoth();
    };
    probe.src = url;
  }

  function draw(record) {
    var url = imageUrl(record.backgroundUrl);
    if (!url && useCover) url = imageUrl(record.coverUrl);
    show(url);
  }

  var base = serverBase();
  var retry = RETRY_FIRST_MS;

  function connect() {
    var source = new EventSource(base + '/api/events');
    source.onmessage = function (event) {
      retry = RETRY_FIRST_MS;
      var record;
      try { record = JSON.parse(event.data); } catch (e) { return; }
      if (record && typeof record === 'object') draw(record);
    };
    source.onerror = function () {
      source.close();
      show('');
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, RETRY_MAX_MS);
    };
  }

  connect();
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and nobody frees it.
// Nothing is filled in here: the script reads its settings from the query in the browser. A
// missing, negative or non-numeric fade becomes 800, and dim is clamped, so 1.5 gives 1. Opened
// over HTTP, the page uses a relative events address and ignores host and port; otherwise it
// builds one, putting brackets around a bare IPv6 host such as ::1. Picture addresses that are not
// absolute http or https count as none.
std::string_view gallery_page() { return GALLERY; }

}  // namespace spindrel
