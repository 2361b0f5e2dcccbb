#!/usr/bin/env bash
# Runs the client's main job against the local groupware fixture server:
# builds the client, the fixture server and launchlink, installs the program
# with its desktop entry into a folder under the build folder, starts the fixture server on loopback, makes the launch link
# the groupware page would open, and starts the client on it.
#
# With a desktop session the link goes through the desktop's link handler
# (xdg-open) and you press Download in the window. Without one (or with
# --headless) the client runs on a virtual screen (Xvfb) and the script works
# the window from outside with xdotool: it unticks and ticks every document, presses
# Download, answers the boxes and saves screenshots, each step once the screen
# shows the state before it. It reports whether the client answers on its
# bridge (port 7469) or runs without it. Either way it then prints the stored
# .eml messages and the folder's .idx side file.
#
#   scripts/demo.sh [--headless] [--build-dir DIR] [--no-build] [--out DIR]
#     --build-dir  the build folder (default build/release)
#     --no-build   use the program already built there
#     --out        the demo's own folder (default <build-dir>/demo); a folder of an
#                  earlier demo run is emptied first, any other must be empty or new
set -euo pipefail

# Every process the demo starts stays in the demo's own process group, which
# ends with the demo on every path: the end, a failure, a signal. Started by a
# program that is not a shell with job control, the demo is not yet the leader
# of a group: it makes itself one (same process, new session).
if [ "$(ps -o pgid= -p $$ | tr -d ' ')" != "$$" ]; then
  exec setsid bash "$0" "$@"
fi
cd "$(dirname "$0")/.."

build_dir=build/release
headless=0
build=1
out=
while (($#)); do
  case $1 in
    --headless) headless=1 ;;
    --no-build) build=0 ;;
    --build-dir) build_dir=${2:?}; shift ;;
    --out) out=${2:?}; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  headless=1
fi

# The processes of the demo's group other than the demo itself (zombies left
# out), into the array others; read from /proc so that no helper process
# joins the group while it is listed.
list_others() {
  local file line pid state pgid
  others=()
  for file in /proc/[0-9]*/stat; do
    { read -r line <"$file"; } 2>/dev/null || continue
    read -r state _ pgid _ <<<"${line##*) }"
    pid=${file#/proc/}
    pid=${pid%/stat}
    if [ "$pgid" = "$$" ] && [ "$pid" != "$$" ] && [ "$state" != Z ]; then
      others+=("$pid")
    fi
  done
}
end_group() {
  trap '' INT TERM HUP
  kill -TERM -- "-$$" 2>/dev/null || true # the demo itself ignores it now
  for ((i = 0; i < 100; i++)); do
    list_others
    ((${#others[@]})) || return 0
    sleep 0.1
  done
  echo "demo: ending ${#others[@]} processes that outlived SIGTERM" >&2
  kill -KILL "${others[@]}" 2>/dev/null || true
}
trap 'status=$?; end_group; exit $status' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "demo: $*" >&2
  exit 1
}
# Runs a command in the background and waits for it, so that a signal ends
# the demo at once instead of after the command.
run() {
  "$@" &
  wait $!
}
# Waits until the command succeeds: a state the demo can see, polled, for at
# most the given seconds (bounds that only end a run that hangs).
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

if ((build)); then
  # The client, the fixture server and the link maker are all the demo runs.
  run scripts/bootstrap.sh --target Brimvault_Client --target fixture-server --target launchlink "$build_dir"
fi
for tool in xdotool Xvfb xdg-open python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing; scripts/bootstrap.sh installs it"
done
if ((headless)) && ! fc-list :lang=ko 2>/dev/null | grep -q .; then
  echo "demo: no Hangul font, the screenshots show boxes for the Korean titles; scripts/bootstrap.sh installs fonts-nanum"
fi
build_dir=$(cd "$build_dir" && pwd)
out=${out:-$build_dir/demo}
if [ -e "$out/.brimvault-demo" ]; then
  rm -rf "$out"
elif [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  fail "$out is not empty and was not made by the demo"
fi
mkdir -p "$out"
touch "$out/.brimvault-demo"
out=$(cd "$out" && pwd)
prefix=$out/prefix
store=$out/store
shots=$out/screenshots
mkdir -p "$store" "$shots"

# The client's settings, logs, documents folder and link registration stay inside the demo folder.
export XDG_CONFIG_HOME=$out/config XDG_STATE_HOME=$out/state XDG_CACHE_HOME=$out/cache XDG_DATA_HOME=$out/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$out/documents" "$out/desktop"
printf 'XDG_DOCUMENTS_DIR="%s"\nXDG_DESKTOP_DIR="%s"\n' "$out/documents" "$out/desktop" >"$XDG_CONFIG_HOME/user-dirs.dirs"
export XDG_DATA_DIRS=$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

# The page talks to the client through its bridge on this port; a client that
# finds the port taken runs without it and only writes a line into its log.
bridge_port=7469
bridge_failure() {
  failure=$(grep -rhos 'local bridge not started: .*' "$XDG_STATE_HOME" | head -1)
  [ -n "$failure" ]
}
bridge_answer() {
  answer=$(python3 - "$bridge_port" 2>&1 <<'PY'
import sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
print(opener.open('http://127.0.0.1:%s/install' % sys.argv[1], timeout=10).read().decode())
PY
  )
}
bridge_known() { bridge_failure || bridge_answer; }
report_bridge() {
  if ! wait_for 60 bridge_known; then
    fail "the client's bridge does not answer GET /install on port $bridge_port (${answer##*$'\n'}), and its log says nothing of it"
  elif [ -n "${failure:-}" ]; then
    echo "demo: NOTE: port $bridge_port is taken by another program: this client runs WITHOUT its bridge, so the"
    echo "      groupware page cannot reach it (the client's log: ${failure#local bridge not started: })"
  else
    echo "== The client answers on its bridge: GET http://127.0.0.1:$bridge_port/install gave $answer"
  fi
}

echo "== Installing into $prefix"
run cmake --install "$build_dir" --prefix "$prefix" >"$out/install.log"
client=$prefix/bin/Brimvault_Client

echo "== Starting the groupware fixture server"
"$build_dir/tools/fixture-server/fixture-server" --host 127.0.0.1 --port 0 >"$out/fixture.txt" 2>"$out/fixture.log" &
if ! wait_for 60 grep -qs '^AUTH=' "$out/fixture.txt"; then
  cat "$out/fixture.log" >&2
  fail "the fixture server printed no launch values within 60 s"
fi
value() { sed -n "s/^$1=//p" "$out/fixture.txt"; }
echo "   $(head -1 "$out/fixture.txt")"

link=$("$build_dir/tools/launchlink/launchlink" TYPE=D LANG=ENG UN=demo DF=Inbox DR="$store" DMODE=0 \
  HOST="$(value HOST)" URL="$(value URL)" TITLE="$(value TITLE)" UNID="$(value UNID)" \
  IMG="$(value IMG)" WEBPUSHURL="$(value WEBPUSHURL)" EMPNO=1001 AUTH="$(value AUTH)")
echo "== Launch link: ${link:0:60}..."

if ((!headless)); then
  echo "== Opening the link with the desktop's handler (xdg-open)"
  # Some openers wait for the program, others return at once.
  xdg-open "$link" &
  # The running client holds its lock file in the runtime folder.
  lock=${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -un)}/Brimvault_Client.lock
  wait_for 60 test -e "$lock" || fail "the client did not start within 60 s (no lock file $lock)"
  report_bridge
  echo "   The window lists the documents: press Download. The demo goes on when the window has closed."
  wait_for 3600 test ! -e "$lock" || fail "the client still runs after an hour"
else
  echo "== No desktop session: the client runs on a virtual screen"
  export XDG_RUNTIME_DIR=$out/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -fbdir "$out" -nolisten tcp >"$out/xvfb.log" 2>&1 &
  read -r -t 60 -u "$displayfd" display || fail "Xvfb gave no display number within 60 s"
  export DISPLAY=:$display QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY

  # Screenshots from Xvfb's frame buffer file (XWD) as PNG.
  shot() {
    python3 - "$out/Xvfb_screen0" "$shots/$1.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
header, width, height, bpp, stride, ncolors = h[0], h[4], h[5], h[11], h[12], h[19]
lsb = h[7] == 0
pixels = data[header + 12 * ncolors:]
rows = bytearray()
for y in range(height):
    row = pixels[y * stride:y * stride + width * 4]
    rows.append(0)
    for x in range(0, width * 4, 4):
        b, g, r = (row[x], row[x + 1], row[x + 2]) if lsb else (row[x + 3], row[x + 2], row[x + 1])
        rows += bytes((r, g, b))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
PY
    echo "   screenshot $shots/$1.png"
  }

  "$client" "$link" >"$out/client.log" 2>&1 &
  client_pid=$!
  running() { kill -0 "$client_pid" 2>/dev/null; }
  client_fails() {
    shot 9-failed
    echo "demo: the client's output:" >&2
    tail -20 "$out/client.log" >&2
    fail "$@"
  }
  title='^VO VozoRiz'
  window=
  find_window() { window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1); [ -n "$window" ]; }
  wait_for 120 find_window || client_fails "no window titled \"$title\" within 120 s"
  xdotool windowmove "$window" 0 0
  report_bridge

  # The list ticks every document when it fills, after the title picture's
  # download window has come and gone. Then the demo unticks them and ticks them
  # all again, box by box, as a user would: the first box lies at 204,88 of the
  # window, the next ones 14 pixels further down; whether a box is ticked is
  # read from the screen (its tick is dark).
  IFS='|' read -ra ids <<<"$(value UNID)"
  box_ticked() {
    python3 - "$out/Xvfb_screen0" "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
header, stride, ncolors, lsb = h[0], h[12], h[19], h[7] == 0
pixels = data[header + 12 * ncolors:]
middle = 88 + 14 * int(sys.argv[2])
dark = 0
for y in range(middle - 4, middle + 4):
    for x in range(201, 209):
        pixel = pixels[y * stride + 4 * x:y * stride + 4 * x + 4]
        dark += sum(pixel[:3] if lsb else pixel[1:]) < 300
sys.exit(0 if dark >= 12 else 1)
PY
  }
  box_is() { # row, 1 ticked or 0 not
    if box_ticked "$1"; then [ "$2" = 1 ]; else [ "$2" = 0 ]; fi
  }
  all_ticked() {
    for ((row = 0; row < ${#ids[@]}; row++)); do box_ticked "$row" || return 1; done
  }
  xdotool mousemove --window "$window" 400 300 # the pointer away from the boxes
  wait_for 120 all_ticked || client_fails "the list did not show ${#ids[@]} ticked documents within 120 s"
  other_window() {
    box=$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | grep -vx "$window" | head -1)
    [ -n "$box" ]
  }
  ! other_window || client_fails "a second window stays open: \"$(xdotool getwindowname "$box" 2>/dev/null)\""
  shot 1-listed

  # One click per box; the screen then shows the new state, however long the
  # client takes to paint it.
  set_box() { # row, 1 to tick or 0 to untick
    box_is "$1" "$2" && return 0
    xdotool mousemove --window "$window" 204 $((88 + 14 * $1)) click 1 mousemove --window "$window" 400 300
    wait_for 60 box_is "$1" "$2" || client_fails "the box of row $1 did not change within 60 s of a click"
  }
  for ((row = 0; row < ${#ids[@]}; row++)); do set_box "$row" 0; done
  shot 2-unticked
  for ((row = 0; row < ${#ids[@]}; row++)); do set_box "$row" 1; done
  shot 3-all-ticked

  echo "== Pressing Download"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH - 116)) $((HEIGHT - 22)) click 1

  # Every box the client shows is saved once its text is on the screen and
  # answered with its default button; the client closes itself once every
  # document is stored.
  painted() {
    eval "$(xdotool getwindowgeometry --shell "$box" 2>/dev/null)" || return 1
    python3 - "$out/Xvfb_screen0" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
header, screen_width, screen_height, stride, ncolors = h[0], h[4], h[5], h[12], h[19]
pixels = data[header + 12 * ncolors:]
x, y, width, height = (int(v) for v in sys.argv[2:])
colours = set()
for row in range(max(y, 0), min(y + height, screen_height)):
    line = pixels[row * stride:(row + 1) * stride]
    for column in range(max(x, 0), min(x + width, screen_width)):
        colours.add(line[4 * column:4 * column + 3])
sys.exit(0 if len(colours) > 2 else 1)
PY
  }
  box_gone() { ! xdotool getwindowname "$box" >/dev/null 2>&1 || [ -z "$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | grep -x "$box")" ]; }
  stored() { find "$store" -name '*.eml' | wc -l; }
  boxes=0
  end=$((SECONDS + 300))
  while running; do
    ((SECONDS < end)) || client_fails "the client still runs 300 s after Download ($(stored) messages stored, $boxes boxes answered)"
    if ! other_window; then
      sleep 0.2
      continue
    fi
    boxes=$((boxes + 1))
    wait_for 30 painted || echo "   (box $boxes shows no text after 30 s)"
    shot "4-box-$boxes"
    name=$(xdotool getwindowname "$box" 2>/dev/null) || continue
    echo "   answering \"$name\""
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    wait_for 60 box_gone || client_fails "the box \"$name\" is still open 60 s after Return"
  done
  status=0
  wait "$client_pid" || status=$?
  # The program ends with status 1 after every run that started its window,
  # a fully successful one included: only another status is a failure.
  ((status == 1)) || client_fails "the client ended with status $status"
  echo "== The client closed itself (exit status 1, as after every run)"
fi

echo "== Stored messages"
mapfile -t messages < <(find "$store" -name '*.eml' | sort)
for message in "${messages[@]}"; do
  echo "--- $message ($(stat -c %s "$message") bytes)"
  sed '1s/^\xEF\xBB\xBF//; s/\r$//' "$message" | head -60
done
echo "== Folder index files"
find "$store" -name '*.idx' -print0 | sort -z | while IFS= read -r -d '' idx; do
  echo "--- $idx"
  sed 's/^\xEF\xBB\xBF//' "$idx"
done
echo "== ${#messages[@]} messages stored under $store"
((${#messages[@]} > 0))
