#!/usr/bin/env bash
# Serves /install from the bridge and the same 17-byte JSON reply from nginx, both on
# 127.0.0.1, and measures both with wrk in one run, with and without keep-alive. The two
# sides run interleaved (bridge, nginx, nginx, bridge, ...) for several rounds, so a load
# that comes and goes on a shared machine meets both alike; each round gives the ratios
# bridge/nginx of requests/s, p99 latency and CPU time per request (user + system time of
# the bridge process, of nginx's master and workers), and the summary prints their median
# with the smallest and largest round. Also prints the bridge's thread count when idle and
# after each mode. Installs wrk and nginx-light when they are missing.
#   bench/bridge/run.sh [build-dir] [seconds per run] [rounds]     (defaults: build/release, 3, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build/release}
seconds=${2:-3}
rounds=${3:-5}
wrk_threads=2
wrk_connections=16

scripts/install-packages.sh wrk nginx-light
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

server="$build_dir/bench/bridge/bridge_bench_server"
if [ ! -x "$server" ]; then
  [ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" --target bridge_bench_server >/dev/null
fi

work=$(mktemp -d)
bridge_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$bridge_pid" ]; then kill -TERM "$bridge_pid" 2>/dev/null || true; wait "$bridge_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the bridge ---
"$server" "$work/bridge-log" >"$work/bridge.out" &
bridge_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/bridge.out" 2>/dev/null && break; sleep 0.05; done
bridge_port=$(awk '/^PORT / {print $2}' "$work/bridge.out")
[ -n "$bridge_port" ] || { echo "the bridge did not start" >&2; exit 1; }

# --- nginx with its own prefix, config, pid and logs ---
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
temp_paths="client_body_temp_path $work/client_body;"
for module in proxy fastcgi uwsgi scgi; do
  "$nginx_bin" -V 2>&1 | grep -q -- "--without-http_${module}_module" || temp_paths+=" ${module}_temp_path $work/$module;"
done
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  $temp_paths
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /install { default_type application/json; return 200 '{"install": true}'; }
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.05; done

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }

# User + system clock ticks of a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    # Fields 14 and 15 of /proc/<pid>/stat, counted after the command name in parentheses.
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

# One wrk run -> "requests/s p99-in-ms cpu-ms-per-1000-requests errors"
measure() {
  local pid=$1 url=$2 connection=$3 out before after
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$wrk_threads" -c"$wrk_connections" -d"${seconds}s" --latency -H "Connection: $connection" "$url")
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /requests in/ { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { errors = errors $0 " " }
    END { printf "%s %.3f %.3f %s\n", rps, p99, (requests > 0 ? ticks * 1000000 / hz / requests : 0), (errors == "" ? "-" : errors) }' <<<"$out"
}

idle_threads=$(threads_of "$bridge_pid")
printf '%-5s %-11s %-7s %12s %9s %13s  %s\n' round mode server "requests/s" "p99 ms" "CPU ms/1000" errors
ratios="$work/ratios"
for mode in Keep-Alive close; do
  for round in $(seq "$rounds"); do
    # A B, then B A: neither side always runs first.
    order="bridge nginx"; [ $((round % 2)) -eq 0 ] && order="nginx bridge"
    declare -A rps=() p99=() cpu=()
    for name in $order; do
      port=$bridge_port pid=$bridge_pid
      [ "$name" = nginx ] && port=$nginx_port pid=$nginx_pid
      read -r r p c e <<<"$(measure "$pid" "http://127.0.0.1:$port/install" "$mode")"
      rps[$name]=$r p99[$name]=$p cpu[$name]=$c
      printf '%-5s %-11s %-7s %12s %9s %13s  %s\n' "$round" "$mode" "$name" "$r" "$p" "$c" "$e"
    done
    awk -v m="$mode" -v rb="${rps[bridge]}" -v rn="${rps[nginx]}" -v pb="${p99[bridge]}" -v pn="${p99[nginx]}" \
      -v cb="${cpu[bridge]}" -v cn="${cpu[nginx]}" \
      'BEGIN { printf "%s %.4f %.4f %.4f\n", m, rb / rn, (pn > 0 ? pb / pn : 0), (cn > 0 ? cb / cn : 0) }' >>"$ratios"
  done
  sleep 1.5 # idle connection threads end after 1 s, the reaper joins them every 100 ms
  echo "bridge threads: idle $idle_threads, after the $mode runs $(threads_of "$bridge_pid")"
done

# Median (smallest .. largest) of the per-round ratios, per mode and measure.
summary() {
  local mode=$1 column=$2
  awk -v m="$mode" -v c="$column" '$1 == m { print $c }' "$ratios" | sort -g |
    awk '{ v[NR] = $1 } END { mid = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.2f (%.2f .. %.2f)", mid, v[1], v[NR] }'
}
echo "ratio bridge/nginx, median of $rounds rounds (smallest .. largest):"
for mode in Keep-Alive close; do
  printf '  %-11s requests/s %s, p99 %s, CPU per request %s\n' "$mode" \
    "$(summary "$mode" 2)" "$(summary "$mode" 3)" "$(summary "$mode" 4)"
done
