#!/usr/bin/env bash
# Runs the client's main job against the local groupware fixture server:
# builds, installs the program with its desktop entry into a folder under the
# build folder, starts the fixture server on loopback, makes the launch link
# the groupware page would open, and starts the client on it.
#
# With a desktop session the link goes through the desktop's link handler
# (xdg-open) and you press Download in the window. Without one (or with
# --headless) the client runs on a virtual screen (Xvfb) and the script works
# the window from outside with xdotool: it ticks every document, presses
# Download, answers the boxes and saves screenshots. Either way it then prints
# the stored .eml messages and the folder's .idx side file.
#
#   scripts/demo.sh [--headless] [--build-dir DIR] [--no-build] [--out DIR]
#     --build-dir  the build folder (default build/release)
#     --no-build   use the program already built there
#     --out        the demo's own folder (default <build-dir>/demo); emptied first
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
for tool in xdotool Xvfb xdg-open python3; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing; scripts/bootstrap.sh installs it" >&2; exit 1; }
done
build_dir=$(cd "$build_dir" && pwd)
out=${out:-$build_dir/demo}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
prefix=$out/prefix
store=$out/store
shots=$out/screenshots
mkdir -p "$store" "$shots"

# The client's settings, logs and link registration stay inside the demo folder.
export XDG_CONFIG_HOME=$out/config XDG_STATE_HOME=$out/state XDG_CACHE_HOME=$out/cache XDG_DATA_HOME=$out/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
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
wait_for 100 grep -q '^AUTH=' "$out/fixture.txt" || { echo "demo: the fixture server did not start" >&2; cat "$out/fixture.log" >&2; exit 1; }
value() { sed -n "s/^$1=//p" "$out/fixture.txt"; }
echo "   $(head -1 "$out/fixture.txt")"

link=$("$build_dir/tools/launchlink/launchlink" TYPE=D LANG=ENG UN=demo DF=Inbox DR="$store" DMODE=0 \
  HOST="$(value HOST)" URL="$(value URL)" TITLE="$(value TITLE)" UNID="$(value UNID)" \
  IMG="$(value IMG)" WEBPUSHURL="$(value WEBPUSHURL)" EMPNO=1001 AUTH="$(value AUTH)")
echo "== Launch link: ${link:0:60}..."

if ((!headless)); then
  echo "== Opening the link with the desktop's handler (xdg-open)"
  xdg-open "$link"
  echo "   The window lists the documents: tick them and press Download."
  read -r -p "   Press Enter here once the download has finished... " _ || true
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

  # The list ticks every document when it fills. Untick them and tick them
  # all again, box by box, as a user would (rows are 14 pixels apart, the
  # first box at 204,88 of the window).
  IFS='|' read -ra ids <<<"$(value UNID)"
  click_boxes() {
    for ((row = 0; row < ${#ids[@]}; row++)); do
      xdotool mousemove --window "$window" 204 $((88 + 14 * row)) click 1
      sleep 0.2
    done
  }
  click_boxes
  shot 2-unticked
  click_boxes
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
    echo "demo: the client did not close" >&2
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
