#!/usr/bin/env bash
# Runs the client's main job against the local groupware fixture server:
# builds, installs the program with its desktop entry into a folder under the
# build folder, starts the fixture server on loopback, makes the launch link
# the groupware page would open, and starts the client on it.
#
# With a desktop session the link goes through the desktop's link handler
# (xdg-open) and you press Download in the window. Without one (or with
# --headless) the client runs on a virtual screen (Xvfb) and the script works
# the window from outside with xdotool: it unticks and ticks every document, presses
# Download, answers the boxes and saves screenshots. Either way it then prints
# the stored .eml messages and the folder's .idx side file.
#
#   scripts/demo.sh [--headless] [--build-dir DIR] [--no-build] [--out DIR]
#     --build-dir  the build folder (default build/release)
#     --no-build   use the program already built there
#     --out        the demo's own folder (default <build-dir>/demo); a folder of an
#                  earlier demo run is emptied first, any other must be empty or new
set -euo pipefail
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

if ((build)); then
  scripts/bootstrap.sh "$build_dir"
fi
if ((headless)); then
  # The sample mailbox is Korean: the virtual screen needs a Hangul font for readable screenshots.
  scripts/install-packages.sh fonts-nanum
fi
for tool in xdotool Xvfb xdg-open python3; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing; scripts/bootstrap.sh installs it" >&2; exit 1; }
done
build_dir=$(cd "$build_dir" && pwd)
out=${out:-$build_dir/demo}
if [ -e "$out/.brimvault-demo" ]; then
  rm -rf "$out"
elif [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "demo: $out is not empty and was not made by the demo" >&2
  exit 1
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

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits (bounded) until the command succeeds.
wait_for() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

echo "== Installing into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$out/install.log"
client=$prefix/bin/Brimvault_Client

echo "== Starting the groupware fixture server"
"$build_dir/tools/fixture-server/fixture-server" --host 127.0.0.1 --port 0 >"$out/fixture.txt" 2>"$out/fixture.log" &
pids+=($!)
wait_for 100 grep -qs '^AUTH=' "$out/fixture.txt" || { echo "demo: the fixture server did not start" >&2; cat "$out/fixture.log" >&2; exit 1; }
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
  pids+=($!)
  echo "   The window lists the documents: press Download. The demo goes on when the window has closed."
  # The running client holds its lock file in the runtime folder.
  lock=${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -un)}/Brimvault_Client.lock
  wait_for 300 test -e "$lock" || { echo "demo: the client did not start" >&2; exit 1; }
  wait_for 18000 test ! -e "$lock" || { echo "demo: the client still runs after an hour" >&2; exit 1; }
else
  echo "== No desktop session: the client runs on a virtual screen"
  export XDG_RUNTIME_DIR=$out/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -fbdir "$out" -nolisten tcp >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 30 -u "$displayfd" display || { echo "demo: Xvfb did not start" >&2; exit 1; }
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
  pids+=("$client_pid")
  running() { kill -0 "$client_pid" 2>/dev/null; }
  window=
  find_window() { window=$(xdotool search --onlyvisible --name '^VO VozoRiz' 2>/dev/null | head -1); [ -n "$window" ]; }
  wait_for 150 find_window || { echo "demo: the window did not appear" >&2; cat "$out/client.log" >&2; exit 1; }
  xdotool windowmove "$window" 0 0
  sleep 1 # the list fills and the title picture arrives
  shot 1-listed

  # The window alone: the title picture's download window has come and gone.
  only_window() { [ "$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | grep -cv "^$window$")" = 0 ]; }
  wait_for 150 only_window || { shot 9-other-window; echo "demo: a second window stays open" >&2; exit 1; }

  # The list ticks every document when it fills. Untick them and tick them all
  # again, box by box, as a user would: the first box lies at 204,88 of the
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
  set_box() { # row, 1 to tick or 0 to untick
    for ((try = 0; try < 5; try++)); do
      xdotool mousemove --window "$window" 400 300 # the pointer away from the boxes
      sleep 0.3
      if box_ticked "$1"; then state=1; else state=0; fi
      [ "$state" = "$2" ] && return 0
      xdotool mousemove --window "$window" 204 $((88 + 14 * $1)) click 1
    done
    shot 9-box-$1
    echo "demo: the box of row $1 does not change" >&2
    exit 1
  }
  for ((row = 0; row < ${#ids[@]}; row++)); do set_box "$row" 0; done
  shot 2-unticked
  for ((row = 0; row < ${#ids[@]}; row++)); do set_box "$row" 1; done
  shot 3-all-ticked

  echo "== Pressing Download"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH - 116)) $((HEIGHT - 22)) click 1

  # Every box the client shows is saved and answered with its default button,
  # until the client ends (it closes itself once every document is stored).
  boxes=0
  tries=0
  while running && ((tries++ < 600)); do
    for box in $(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null); do
      [ "$box" = "$window" ] && continue
      boxes=$((boxes + 1))
      sleep 0.3
      shot "4-box-$boxes"
      echo "   answering \"$(xdotool getwindowname "$box" 2>/dev/null)\""
      xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    done
    sleep 0.2
  done
  if running; then
    shot 9-still-open
    echo "demo: the client did not close; its output:" >&2
    tail -20 "$out/client.log" >&2
    exit 1
  fi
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
