#!/usr/bin/env bash
# The account token against a keyring that prompts, as users meet it:
# gnome-keyring's Secret Service in a private D-Bus session, its prompts shown
# by gcr-prompter on a private Xvfb and answered with xdotool (Cancel, or the
# password), the back end driven through the test transport. The web service
# and the browser of a login are local fakes.
#
#   keyring_prompt_test.sh SERVER            runs every case
#   keyring_prompt_test.sh --case NAME SERVER  one case, inside its D-Bus session
#   KEYRING_CASES="NAME ..." keyring_prompt_test.sh SERVER  only those cases
set -uo pipefail
SKIP=77
PW=spindrel-test
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --case ]; then
  server=$1
  for tool in gnome-keyring-daemon:gnome-keyring dbus-run-session:dbus gdbus:libglib2.0-bin xdotool:xdotool \
              Xvfb:xvfb python3:python3 curl:curl; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || { echo "SKIP: ${tool%%:*} is missing (package ${tool#*:})"; exit $SKIP; }
  done
  [ -x /usr/libexec/gcr-prompter ] || { echo "SKIP: /usr/libexec/gcr-prompter is missing (package gcr)"; exit $SKIP; }
  . "$here/../gui/xvfb.sh"
  start_xvfb || exit 1
  trap stop_xvfb EXIT
  failed=0
  for name in ${KEYRING_CASES:-clear-token-locked clear-token-no-keyring login-locked page-locked}; do
    echo "== $name"
    home=$(mktemp -d)
    mkdir -p "$home/run" && chmod 700 "$home/run"
    # Set before the session starts: the services it starts on demand (the
    # keyring, the prompter) take their environment from the session's bus.
    env -u DBUS_SESSION_BUS_ADDRESS -u USERPROFILE -u WAYLAND_DISPLAY -u SPINDREL_WEB_BASE \
      HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
      XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1 GTK_A11Y=none \
      SDL_AUDIODRIVER=dummy dbus-run-session -- bash "$0" --case "$name" "$server" 2>&1 |
      sed -E 's/^discover_other_daemon: [0-9]//' |
      grep -v -E '^$|fd limit|dbus-daemon\[|Gcr-WARNING|access control socket|^dbus\[[0-9]+\]: Unable to set up transient'
    [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
    rm -rf "$home"
  done
  exit $failed
fi

# --- one case, inside its own D-Bus session ---------------------------------
. "$here/../gui/xvfb.sh"  # find_windows
name=$2
server=$3
tmp=$HOME
settings=$XDG_DATA_HOME/dir.azavovizizavav.adi/settings.json
mkdir -p "$(dirname "$settings")"
pid= service_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
}
trap cleanup EXIT
failures=0
check() {  # what, expected, actual
  if [ "$2" = "$3" ]; then echo "ok $1"; else
    failures=$((failures + 1)); printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fi
}
finish() {
  if [ "$failures" -ne 0 ]; then echo "--- the program's standard error"; cat "$tmp/err"* 2>/dev/null; exit 1; fi
  exit 0
}

# The login keyring, made with the password and then locked.
locked_keyring() {
  printf '%s' "$PW" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  lock_keyring
}
lock_keyring() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
}

# --- prompts -----------------------------------------------------------------
prompt_window() { find_windows --onlyvisible --class gcr-prompter | head -n 1; }
# The next prompt's window, waited for (60 s at most).
await_prompt() {
  local i w
  for ((i = 0; i < 600; i++)); do
    w=$(prompt_window)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
gone() {  # window: waits until it is no longer shown
  local i
  for ((i = 0; i < 300; i++)); do
    find_windows --onlyvisible --class gcr-prompter | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
# A key sent to a window that closes on the press stays down unless released,
# and auto-repeats into the next window.
press() { xdotool windowfocus --sync "$1" key "$2" 2>/dev/null; xdotool keyup "$2" 2>/dev/null; }
cancel_prompt() { press "$1" Escape; gone "$1"; }
# Unlock prompts take the password once, new-keyring prompts twice; a key the
# busy display dropped shows as a prompt that stays, which is typed again.
give_password() {  # window
  local attempt
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$1" key ctrl+a BackSpace type --delay 40 "$PW" 2>/dev/null
    if [ -z "$(xdotool getwindowname "$1" 2>/dev/null)" ]; then
      xdotool key Tab key ctrl+a BackSpace type --delay 40 "$PW" 2>/dev/null
    fi
    press "$1" Return
    gone "$1" && return 0
  done
  return 1
}
# How many prompts open (each is cancelled) until the program has no keyring
# call in flight.
prompts_until_idle() {
  local n=0 w idle_pid
  curl -s -X POST "$base/test/keyring-idle" >"$tmp/idle" &
  idle_pid=$!
  while kill -0 "$idle_pid" 2>/dev/null; do
    w=$(prompt_window)
    if [ -n "$w" ]; then n=$((n + 1)); cancel_prompt "$w"; else sleep 0.1; fi
  done
  wait "$idle_pid"
  [ "$(cat "$tmp/idle")" = true ] || n="$n (and still busy)"
  echo "$n"
}

# Checks that a prompt opens (`what` names the step) and answers it: "cancel"
# or "password". A password the prompt does not take is a failure too.
answer_prompt() {  # what, cancel|password
  local w
  w=$(await_prompt)
  check "$1" "yes" "${w:+yes}"
  [ -n "$w" ] || return
  if [ "$2" = cancel ]; then cancel_prompt "$w"
  else give_password "$w" || check "the prompt takes the password" "taken" "still open"; fi
}

# --- the fakes ------------------------------------------------------------------
# The web service: /api/me knows the token "good".
start_service() {
  python3 -u - >"$tmp/service" 2>/dev/null <<'PY' &
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == '/api/me' and self.headers.get('Authorization') == 'Bearer good'
        body = b'{"user":{"email":"ana@example.org","name":"Ana"}}' if ok else b'{"error":"unauthorized"}'
        self.send_response(200 if ok else 401)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1])
server.serve_forever()
PY
  service_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do [ -s "$tmp/service" ] && break; sleep 0.1; done
  export SPINDREL_WEB_BASE="http://127.0.0.1:$(head -n 1 "$tmp/service")"
}
# The browser: the system's handler for http addresses and local pages. It
# follows a local page's refresh, then the login page straight to the
# callback with the token "good", and keeps its command line.
install_browser() {
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat >"$tmp/follow.py" <<'PY'
import html, re, sys, urllib.parse as u
target = sys.argv[1]
if target.startswith('file:'):
    target = u.unquote(u.urlsplit(target).path)
if target.startswith('/'):
    page = open(target).read()
    target = html.unescape(re.search(r'http-equiv="refresh" content="0;url=([^"]*)"', page).group(1))
print(u.parse_qs(u.urlsplit(target).query)["cb"][0])
PY
  cat >"$tmp/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/browser-argv"
cb=\$(python3 "$tmp/follow.py" "\$1")
curl -q -s "\$cb?token=good" >"$tmp/browser-page"
EOF
  chmod +x "$tmp/browser"
  printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;text/html;\nNoDisplay=true\n' \
    "$tmp/browser" >"$XDG_DATA_HOME/applications/spindrel-test-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=spindrel-test-browser.desktop\ntext/html=spindrel-test-browser.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
}

# --- the program ----------------------------------------------------------------
runs=0
start_server() {
  runs=$((runs + 1))
  rm -f "$tmp/in" "$tmp/out"; mkfifo "$tmp/in"
  "$server" --port 0 <"$tmp/in" >"$tmp/out" 2>"$tmp/err.$runs" &
  pid=$!
  exec 3>"$tmp/in"
  local i line
  # Until its first line is whole (or it ended).
  for ((i = 0; i < 1200; i++)); do
    [ "$(wc -l <"$tmp/out" 2>/dev/null || echo 0)" -ge 1 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  line=$(head -n 1 "$tmp/out")
  [[ $line =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { echo "FAIL the server did not start: $line"; exit 1; }
  base=${BASH_REMATCH[1]}
}
stop_server() { exec 3>&-; wait "$pid" 2>/dev/null; pid=; }
call() {  # command [body] -> "STATUS BODY"
  curl -s -o "$tmp/body" -w '%{http_code}' -X POST "$base/invoke/$1" ${2:+-d "$2"} >"$tmp/code"
  printf '%s %s' "$(cat "$tmp/code")" "$(cat "$tmp/body")"
}
call_later() {  # command: runs it in the background; end_later waits for it
  curl -s -o "$tmp/later" -w '%{http_code}' -X POST "$base/invoke/$1" >"$tmp/later-code" &
  later_pid=$!
}
end_later() { wait "$later_pid"; later="$(cat "$tmp/later-code") $(cat "$tmp/later")"; }
token_in_file() {  # "clear", "marker" or "none"
  if grep -q '"app_token": "spindrel-secret-service:' "$settings"; then echo marker
  elif grep -q '"app_token": "good"' "$settings"; then echo clear
  else echo none; fi
}
# What load_settings says of the token, as the deck asks it at start: "200 true" or "200 false".
# The clear token gives way to the marker in the background, once the keyring
# has confirmed: this waits for that (or answers what the file holds after 30 s).
token_in_file_settled() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(token_in_file)" = marker ] && break
    sleep 0.1
  done
  token_in_file
}
token_stored() { call load_settings | sed -E 's/.*"app_token":(true|false).*/200 \1/'; }
said_no_service() { grep -c 'no Secret Service' "$tmp"/err.* | awk -F: '{ n += $NF } END { print n + 0 }'; }
ACCOUNT='200 {"email":"ana@example.org","name":"Ana","image":null}'
NO_HTTP='"now_playing":{"http":{"enabled":false}}'

# An old settings file holds the token in clear. The first save asks the
# keyring to take it; after Cancel no save asks again, the token stays in the
# file, and the account status asks once more: with the password the token
# moves into the keyring, where the next run finds it.
clear_token_case() {  # "locked" or "none"
  [ "$1" = locked ] && locked_keyring
  start_service
  printf '{"app_token":"good","listen_secs":5,%s}' "$NO_HTTP" >"$settings"
  start_server
  check "a save is answered" "200 null" "$(call save_settings '{"settings":{"win_x":1}}')"
  answer_prompt "the save asked the keyring" cancel
  for x in 2 3 4; do check "save $x is answered" "200 null" "$(call save_settings "{\"settings\":{\"win_x\":$x}}")"; done
  check "no save asks again after Cancel" "0" "$(prompts_until_idle)"
  check "the token stays in the file" "clear" "$(token_in_file)"
  check "the account is still connected" '200 true' "$(token_stored)"

  call_later account_status
  answer_prompt "the account status asks once more" password
  end_later
  check "the account status answers" "$ACCOUNT" "$later"
  check "nothing else asks" "0" "$(prompts_until_idle)"
  check "the file holds a marker once the keyring has the token" "marker" "$(token_in_file_settled)"
  check "the keyring answered, so no line says there was none" "0" "$(said_no_service)"
  stop_server

  start_server
  check "the next run reads the token from the keyring" "$ACCOUNT" "$(call account_status)"
  check "without a prompt" "0" "$(prompts_until_idle)"
  stop_server
}

# A login made while the keyring is locked, its prompt cancelled: the token
# stays in the file, so the account is still there at the next start. Later,
# with the token in the keyring, its unlock prompt at start is cancelled: the
# account still counts as stored, the background asks nothing more, and the
# account status asks again.
login_case() {
  locked_keyring
  start_service
  install_browser
  printf '{%s}' "$NO_HTTP" >"$settings"
  start_server
  call_later connect_account
  answer_prompt "the login asked the keyring" cancel
  end_later
  check "the login is answered with the account" "$ACCOUNT" "$later"
  check "the browser is told once the token is kept" "1" "$(grep -c 'Spindrel Player conectado' "$tmp/browser-page")"
  check "the browser's command line holds no callback" "0" "$(grep -c -e '/cb' -e '%2Fcb' "$tmp/browser-argv")"
  check "the token stays in the file" "clear" "$(token_in_file)"
  check "the keyring answered, so no line says there was none" "0" "$(said_no_service)"
  check "a refusal is said as one" "1" "$(grep -c 'did not take the account token' "$tmp/err.$runs")"
  stop_server

  start_server
  call_later account_status
  answer_prompt "the next run asks the keyring to take the token" password
  end_later
  check "the account survived the restart" "$ACCOUNT" "$later"
  check "nothing else asks" "0" "$(prompts_until_idle)"
  check "the file holds a marker" "marker" "$(token_in_file_settled)"
  stop_server

  lock_keyring
  start_server
  check "at start the account counts as stored" '200 true' "$(token_stored)"
  answer_prompt "the start asks to unlock the keyring" cancel
  check "nothing else asks" "0" "$(prompts_until_idle)"
  check "after Cancel the account still counts as stored" '200 true' "$(token_stored)"
  for x in 1 2; do check "save $x is answered" "200 null" "$(call save_settings "{\"settings\":{\"win_x\":$x}}")"; done
  check "no save asks after Cancel" "0" "$(prompts_until_idle)"
  call_later account_status
  answer_prompt "the account status asks again" password
  end_later
  check "and answers with the account" "$ACCOUNT" "$later"
  stop_server
}

# The real deck page and a second window, started with the account's token
# in a locked keyring whose unlock prompt at start is cancelled: no page load
# asks again, the deck's account entry says the keyring is locked (rather
# than offering a new login), and opening the menu asks once more.
page_case() {
  if ! command -v node >/dev/null 2>&1 || [ ! -x "${SPINDREL_CHROMIUM:-/usr/bin/chromium}" ]; then
    echo "skipped: node or chromium is missing"
    return
  fi
  printf '%s' "$PW" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  start_service
  printf '{"app_token":"good",%s}' "$NO_HTTP" >"$settings"
  start_server
  check "the account status answers" "$ACCOUNT" "$(call account_status)"
  check "the file holds a marker" "marker" "$(token_in_file_settled)"
  stop_server
  lock_keyring

  start_server
  local steps=$tmp/steps i w extra=0 node_pid
  mkdir -p "$steps"
  node "$here/keyring_page.mjs" "$base" "$steps" >"$tmp/node.log" 2>&1 &
  node_pid=$!
  answer_prompt "the start asks to unlock the keyring" cancel
  # Until both windows have loaded, every prompt is one no user asked for.
  for ((i = 0; i < 3000; i++)); do
    [ -e "$steps/panel" ] || [ -e "$steps/failed" ] && break
    w=$(prompt_window)
    if [ -n "$w" ]; then extra=$((extra + 1)); cancel_prompt "$w"; else sleep 0.1; fi
  done
  extra=$((extra + $(prompts_until_idle | cut -d' ' -f1)))
  check "no page load asks again" "0" "$extra"
  check "the deck's entry says the keyring is locked" "Unlock account… (locked keyring)" "$(cat "$steps/loaded" 2>/dev/null)"
  touch "$steps/go-menu"
  answer_prompt "opening the menu asks once more" password
  wait "$node_pid"
  check "the entry then names the account" "Disconnect · ana@example.org" "$(cat "$steps/menu" 2>/dev/null)"
  check "the page ran without errors" "" "$(cat "$steps/failed" "$steps/errors" 2>/dev/null)"
  [ "$failures" -eq 0 ] || cat "$tmp/node.log"
  stop_server
}

case $name in
  clear-token-locked) clear_token_case locked ;;
  clear-token-no-keyring) clear_token_case none ;;
  login-locked) login_case ;;
  page-locked) page_case ;;
esac
finish
