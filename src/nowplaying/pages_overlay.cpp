// The overlay browser source: title and artist of the current track with its
// cover, following the event stream. Served byte for byte as written here.
#include "nowplaying/pages.h"

namespace spindrel {

namespace {

// Each message carries a whole record. draw() joins title, artist and cover address into a key and
// returns when it equals the last one, so an update that only moves the position does not restart
// the fade. A change hides the row, waits 300 ms for the transition to end, swaps the content, and
// shows it again only if there is a title. setLine() measures in the next animation frame, once
// the new text is in place; an overflowing title of 30 characters scrolls in max(6, 30 / 3) = 10
// s. After errors the reconnect waits 1, 2, 4, 8, then 15 s, and a message resets it.
constexpr std::string_view OVERLAY = R"PAGE(<!doctype html>
<!--
  Spindrel Player - Now Playing overlay, a browser source for streaming software.
  Query parameters:
    theme=light      dark text for light scenes          (default: white text)
    cover=0          hide the cover                      (default: shown)
    max-width=600    largest width of the text, pixels   (default: 600)
    font=Name        font family tried first             (default: the browser's font)
    host=127.0.0.1   server address when opened as a file (default: 127.0.0.1)
    port=8321        server port when opened as a file    (default: 8321)
-->
<html lang="es">
<head>
<meta charset="utf-8">
<title>Spindrel Player — Now Playing overlay</title>
<style>
  html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }
  #row {
    display: flex; flex-direction: row; align-items: center; gap: 18px; padding: 12px 16px;
    opacity: 0; transform: translateY(8px); transition: opacity 0.3s ease, transform 0.3s ease;
  }
  #row.shown { opacity: 1; transform: none; }
  #cover {
    display: none; flex-shrink: 0; width: 96px; height: 96px; border-radius: 8px;
    object-fit: cover; box-shadow: 0 4px 14px rgba(0, 0, 0, 0.45);
  }
  #cover.set { display: block; }
  #text {
    min-width: 0; max-width: 600px; font-family: system-ui, sans-serif;
    color: #fff; text-shadow: 0 1px 4px rgba(0, 0, 0, 0.8);
  }
  body.light #text { color: #111; text-shadow: 0 1px 3px rgba(255, 255, 255, 0.7); }
  .line { overflow: hidden; white-space: nowrap; }
  .line > span { display: inline-block; white-space: pre; }
  .line.marquee > span { animation: marquee 6s linear infinite; }
  /* The same two spaces after the second copy as between the copies: half
     the width is then one text and one gap, and the loop has no seam. */
  .line.marquee > span::after { content: "  "; }
  #title { font-size: 34px; font-weight: 700; line-height: 1.25; }
  #artist { font-size: 22px; font-weight: 400; opacity: 0.75; line-height: 1.3; }
  @keyframes marquee { from { transform: translateX(0); } to { transform: translateX(-50%); } }
</style>
</head>
<body>
<div id="row">
  <img id="cover" alt="">
  <div id="text">
    <div class="line" id="title"><span></span></div>
    <div class="line" id="artist"><span></span></div>
  </div>
</div>
<script>
(function () {
  'use strict';
  var RETRY_FIRST_MS = 1000;
  var RETRY_MAX_MS = 15000;
  var FADE_MS = 300;
  var DEFAULT_MAX_WIDTH = 600;

  var params = new URLSearchParams(location.search);
  var row = document.getElementById('row');
  var cover = document.getElementById('cover');
  var text = document.getElementById('text');
  var titleLine = document.getElementById('title');
  var artistLine = document.getElementById('artist');
  var showCovers = params.get('cover') !== '0';

  if (params.get('theme') === 'light') document.body.classList.add('light');
  var maxWidth = parseInt(params.get('max-width'), 10);
  text.style.maxWidth = (maxWidth >= 0 ? maxWidth : DEFAULT_MAX_WIDTH) + 'px';
  var font = params.get('font');
  if (font) text.style.fontFamily = '"' + font.replace(/["\\]/g, '') + '", system-ui, sans-serif';

  function serverBase() {
    if (location.protocol.indexOf('http') === 0) return '';
    var host = params.get('host') || '127.0.0.1';
    if (host.indexOf(':') >= 0 && host.charAt(0) !== '[') host = '[' + host + ']';
    return 'http://' + host + ':' + (params.get('port') || '8321');
  }

  function textOf(value) { return typeof value === 'string' ? value : ''; }
  function imageUrl(value) { return /^https?:\/\//i.test(value) ? value : ''; }

  function setLine(line, value) {
    var content = line.firstElementChild;
    line.classList.remove('marquee');
    content.textContent = value;
    content.style.animationDuration = '';
    requestAnimationFrame(function () {
      if (!value || content.textContent !== value || line.scrollWidth <= line.clientWidth) return;
      content.textContent = value + '  ' + value;
      line.classList.add('marquee');
      content.style.animationDuration = Math.max(6, value.length / 3) + 's';
    });
  }

  var lastKey = null;
  var fadeTimer = 0;

  function draw(record) {
    var title = textOf(record.title);
    var artist = textOf(record.artist);
    var coverUrl = textOf(record.coverUrl);
    var key = [title, artist, coverUrl].join('|');
    if (key === lastKey) return;
    lastKey = key;
    row.classList.remove('shown');
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(function () {
      setLine(titleLine, title);
      setLine(artistLine, artist);
      var src = showCovers ? imageUrl(coverUrl) : '';
      if (src) {
        cover.src = src;
        cover.classList.add('set');
      } else {
        cover.classList.remove('set');
        cover.removeAttribute('src');
      }
      if (title) row.classList.add('shown');
    }, FADE_MS);
  }

  function clearDisplay() {
    clearTimeout(fadeTimer);
    row.classList.remove('shown');
    lastKey = null;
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
      clearDisplay();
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

std::string_view overlay_page() { return OVERLAY; }

}  // namespace spindrel
