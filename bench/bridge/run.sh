#!/usr/bin/env bash
# Serves /install from the bridge and the same 17-byte JSON reply from nginx, both on
# 127.0.0.1, and measures both with wrk in one run, with and without keep-alive. Prints
# requests/s, p99 latency, the ratio bridge/nginx and the bridge's thread count when idle
# and after each load. Installs wrk and nginx-light when they are missing.
#   bench/bridge/run.sh [build-dir] [seconds per run]     (defaults: build/release, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build/release}
seconds=${2:-5}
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

# wrk output -> "requests/s p99-in-ms errors"
measure() {
  local url=$1 connection=$2 out
  out=$(wrk -t"$wrk_threads" -c"$wrk_connections" -d"${seconds}s" --latency -H "Connection: $connection" "$url")
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { errors = errors $0 " " }
    END { printf "%s %.3f %s\n", rps, p99, (errors == "" ? "-" : errors) }' <<<"$out"
}

idle_threads=$(threads_of "$bridge_pid")
printf '%-11s %-7s %12s %10s  %s\n' mode server "requests/s" "p99 ms" "errors"
declare -A rps p99
for mode in Keep-Alive close; do
  for name in bridge nginx; do
    port=$bridge_port; [ "$name" = nginx ] && port=$nginx_port
    read -r r p e <<<"$(measure "http://127.0.0.1:$port/install" "$mode")"
    rps[$mode-$name]=$r
    p99[$mode-$name]=$p
    printf '%-11s %-7s %12s %10s  %s\n' "$mode" "$name" "$r" "$p" "$e"
  done
  sleep 1.5  # idle connection threads end after 1 s, the reaper joins them every 100 ms
  echo "bridge threads: idle $idle_threads, after the $mode runs $(threads_of "$bridge_pid")"
done
for mode in Keep-Alive close; do
  awk -v m="$mode" -v b="${rps[$mode-bridge]}" -v n="${rps[$mode-nginx]}" -v pb="${p99[$mode-bridge]}" -v pn="${p99[$mode-nginx]}" \
    'BEGIN { printf "ratio bridge/nginx, %s: requests/s %.2f, p99 %.2f\n", m, b / n, pb / pn }'
done
