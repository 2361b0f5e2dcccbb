#!/usr/bin/env bash
# Serves /install from the bridge and the same 17-byte JSON reply from nginx (one worker), both
# on 127.0.0.1 and both pinned to the same processor, and measures both with wrk, pinned to two
# other processors, in one run: at 16 and 64 connections, with keep-alive in both spellings a
# client may send ("Keep-Alive", "keep-alive") and with "close". The two sides run interleaved
# (bridge, nginx, nginx, bridge, ...) for several rounds, so a load that comes and goes on a
# shared machine meets both alike; each round gives the ratios bridge/nginx of requests/s, p99
# latency and CPU time per request (user + system time of the bridge process, of nginx's master
# and worker), and the summary prints their median with the smallest and largest round, and the
# socket errors wrk saw on each side. Installs wrk and nginx-light when they are missing.
#   bench/bridge/run.sh [build-dir] [seconds per run] [rounds]     (defaults: build/release, 3, 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build/release}
seconds=${2:-3}
rounds=${3:-3}
wrk_threads=2

scripts/install-packages.sh wrk nginx-light
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

server="$build_dir/bench/bridge/bridge_bench_server"
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target bridge_bench_server >/dev/null

# The processors this script may use: the servers share the first, wrk takes the next two.
mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
[ "${#cpus[@]}" -ge 3 ] || { echo "needs 3 processors, has ${#cpus[@]}" >&2; exit 1; }
server_cpu=${cpus[0]}
wrk_cpus="${cpus[1]},${cpus[2]}"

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
taskset -c "$server_cpu" "$server" "$work/bridge-log" >"$work/bridge.out" &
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
worker_processes 1;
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
taskset -c "$server_cpu" "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.05; done

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }

# User + system clock ticks of a process and its children (nginx's worker).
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
  local pid=$1 url=$2 connection=$3 connections=$4 out before after
  before=$(cpu_ticks "$pid")
  out=$(taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" --latency \
    -H "Connection: $connection" "$url")
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /requests in/ { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Socket errors/ { gsub(/[ ,]+/, "_"); errors = errors $0 }
    /Non-2xx/ { errors = errors "non-2xx_" $NF }
    END { printf "%s %.3f %.3f %s\n", rps, p99, (requests > 0 ? ticks * 1000000 / hz / requests : 0), (errors == "" ? "-" : errors) }' <<<"$out"
}

echo "servers on processor $server_cpu, wrk ($wrk_threads threads) on $wrk_cpus; $seconds s per run, $rounds rounds"
echo "bridge threads when idle: $(threads_of "$bridge_pid"); nginx: master + 1 worker"
printf '%-5s %-4s %-11s %-7s %12s %9s %13s  %s\n' round conn mode server "requests/s" "p99 ms" "CPU ms/1000" errors
ratios="$work/ratios"
errors="$work/errors"
modes=(Keep-Alive keep-alive close)
for connections in 16 64; do
  for mode in "${modes[@]}"; do
    for round in $(seq "$rounds"); do
      # A B, then B A: neither side always runs first.
      order="bridge nginx"; [ $((round % 2)) -eq 0 ] && order="nginx bridge"
      declare -A rps=() p99=() cpu=()
      for name in $order; do
        port=$bridge_port pid=$bridge_pid
        [ "$name" = nginx ] && port=$nginx_port pid=$nginx_pid
        read -r r p c e <<<"$(measure "$pid" "http://127.0.0.1:$port/install" "$mode" "$connections")"
        rps[$name]=$r p99[$name]=$p cpu[$name]=$c
        printf '%-5s %-4s %-11s %-7s %12s %9s %13s  %s\n' "$round" "$connections" "$mode" "$name" "$r" "$p" "$c" "$e"
        [ "$e" = - ] || echo "$connections $mode $name $e" >>"$errors"
      done
      awk -v k="$connections/$mode" -v rb="${rps[bridge]}" -v rn="${rps[nginx]}" -v pb="${p99[bridge]}" \
        -v pn="${p99[nginx]}" -v cb="${cpu[bridge]}" -v cn="${cpu[nginx]}" \
        'BEGIN { printf "%s %.4f %.4f %.4f\n", k, rb / rn, (pn > 0 ? pb / pn : 0), (cn > 0 ? cb / cn : 0) }' >>"$ratios"
    done
  done
done
echo "bridge threads after the runs: $(threads_of "$bridge_pid")"

# Median (smallest .. largest) of the per-round ratios, per case and measure.
summary() {
  local key=$1 column=$2
  awk -v k="$key" -v c="$column" '$1 == k { print $c }' "$ratios" | sort -g |
    awk '{ v[NR] = $1 } END { mid = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.2f (%.2f .. %.2f)", mid, v[1], v[NR] }'
}
echo "ratio bridge/nginx, median of $rounds rounds (smallest .. largest); goals: requests/s >= 1.0, p99 <= 2, CPU <= 1.1"
printf '  %-4s %-11s %-24s %-24s %-24s\n' conn mode requests/s p99 "CPU per request"
for connections in 16 64; do
  for mode in "${modes[@]}"; do
    key="$connections/$mode"
    printf '  %-4s %-11s %-24s %-24s %-24s\n' "$connections" "$mode" "$(summary "$key" 2)" "$(summary "$key" 3)" \
      "$(summary "$key" 4)"
  done
done
if [ -s "$errors" ]; then
  echo "socket errors seen by wrk (connections, mode, server, errors):"
  sed 's/^/  /' "$errors"
else
  echo "no socket errors on either side"
fi
