# Sourced by the shell tests: start_xvfb [WIDTHxHEIGHT] starts a private Xvfb
# (1920x1080 unless told) on a free display number and exports DISPLAY; it
# ends with the test. fresh_home points
# HOME and the XDG folders at a new temporary folder, with a settings file
# that gives the now-playing server a free port of its own.
xvfb_pid=
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; xvfb_pid=; }
start_xvfb() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1920x1080}x24" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start"; rm -f "$fifo"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$number"
}
fresh_home() {
  test_home=$(mktemp -d)
  export HOME=$test_home XDG_DATA_HOME=$test_home/.local/share XDG_CONFIG_HOME=$test_home/.config \
    XDG_CACHE_HOME=$test_home/.cache XDG_RUNTIME_DIR=$test_home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset USERPROFILE WAYLAND_DISPLAY
  export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 GTK_A11Y=none
  # A now-playing port of the test's own: 8321 may be a running player's.
  local app_dir=$XDG_DATA_HOME/dir.azavovizizavav.adi
  mkdir -p "$app_dir"
  printf '{"now_playing":{"http":{"port":%s}}}\n' "$(free_port)" >"$app_dir/settings.json"
}
# The deck's stored place for the next start (after fresh_home): at the left,
# the panels open beside it at their full sizes instead of over it.
deck_at() {  # X Y
  printf '{"now_playing":{"http":{"port":%s}},"win_x":%s,"win_y":%s}\n' "$(free_port)" "$1" "$2" \
    >"$XDG_DATA_HOME/dir.azavovizizavav.adi/settings.json"
}
# Only this machine's own servers answer: whatever the program asks of the
# internet goes to a closed port.
offline() {
  export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 \
    HTTPS_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
}
# The deck page as the program ships it, for the shell's test program to
# show from its folder: its own assets from the program, SETUP (HTML) after
# its scripts.
deck_page() {  # OUT SETUP
  python3 - "$(dirname "${BASH_SOURCE[0]}")/../../ui/index.html" "$1" "$2" <<'PY'
import sys
page = open(sys.argv[1], encoding='utf-8').read()
page = page.replace('<head>', '<head><base href="/">', 1).replace('</body>', sys.argv[3] + '</body>', 1)
open(sys.argv[2], 'w', encoding='utf-8').write(page)
PY
}
free_port() {
  node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });"
}
# A key for a window that may close on it. xdotool aimed at a window that is
# gone by the release fails before sending it, and the key left down then
# repeats into whatever window comes next; so the key goes to the focused
# window with no window of its own, and is released once more in any case.
press_key() {  # KEY
  timeout 10 xdotool key "$1" >/dev/null 2>&1
  timeout 10 xdotool keyup "$1" >/dev/null 2>&1
}
# Window ids of `xdotool search ARGS`, one a line; fails when none matches.
# This xdotool ends with "X Error … BadWindow" when any window it looks at
# goes away during the search (a tooltip, a closing dialog), matching or not:
# such a search says nothing, and is made again.
find_windows() {  # xdotool search arguments
  local out i
  for ((i = 0; i < 50; i++)); do
    out=$(xdotool search "$@" 2>&1)
    [[ $out == *"X Error"* ]] || break
  done
  out=$(grep -E '^[0-9]+$' <<<"$out") || return 1
  printf '%s\n' "$out"
}
visible() { find_windows --onlyvisible --name "$1" >/dev/null; }  # NAME pattern
wait_for_line() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The real program started under a window watcher, for the checks of its
# first moments: a fresh home and display, the watcher WATCH on the deck
# window (its log in $log, ended by touching $stop), then PLAYER (standard
# error in $err, its pid in $pid). Everything goes at exit.
start_watched_player() {  # PLAYER WATCH
  fresh_home
  start_xvfb || exit 1
  pid= wpid=
  trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$wpid" ] && kill -9 "$wpid" 2>/dev/null; rm -rf "$test_home"' EXIT
  err=$test_home/stderr log=$test_home/watch stop=$test_home/stop
  "$2" "Spindrel Player Alpha" "$stop" >"$log" 2>&1 &
  wpid=$!
  wait_for_line "$log" '^watching$' 20 || fail "the watcher did not start"
  "$1" </dev/null >"$test_home/stdout" 2>"$err" &
  pid=$!
}
# The WebKit web processes under a program (the pages it shows), however deep:
# the tests stop and continue them to leave its pages behind its input.
web_processes() {  # the program's WebKit web processes, however deep
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] && echo "$p"
    web_processes "$p"
  done
}
# The back end's test server over the test's home, to make its library with
# the program's own commands: start_test_server SERVER sets spid (for the
# test's trap) and base, and gives invoke COMMAND JSON (which fails the test
# through its fail when the command fails); stop_test_server ends it.
start_test_server() {  # SERVER
  mkfifo "$test_home/server.in"
  # It runs while its standard input stays open.
  "$1" --port 0 <"$test_home/server.in" >"$test_home/server.out" 2>"$test_home/server.err" &
  spid=$!
  exec 8>"$test_home/server.in"
  wait_for_line "$test_home/server.out" '^listening on ' 30 || return 1
  base=$(sed -n 's/^listening on //p' "$test_home/server.out")
}
invoke() { curl -sf -X POST "$base/invoke/$1" -d "$2" >/dev/null || fail "$1 $2"; }
stop_test_server() {
  exec 8>&-
  wait "$spid" 2>/dev/null
  spid=
}
