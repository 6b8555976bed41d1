#!/usr/bin/env bash
# Load figures for the HTTP shell: wrk on 127.0.0.1 against /healthz and
# /assets/htmx.min.js at 1 and 50 connections (10 s each), the dashboard's
# RSS idle and at its peak, and the time from exec to the first healthz
# answer. Usage: bench/http_wrk.sh [path/to/vyr-dashboard]
set -euo pipefail
bin=${1:-build/vyr-dashboard}
bin=$(realpath "$bin")
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))

start_ns=$(date +%s%N)
(cd "$work" && DATA_DIR="$work/data" VYR_STATE_DIR="$work/state" PORT=$port exec "$bin" >/dev/null 2>"$work/log") &
pid=$!
until curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; do sleep 0.002; done
ready_ns=$(date +%s%N)
echo "start-up to first healthz answer: $(( (ready_ns - start_ns) / 1000000 )) ms"
echo "idle RSS: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

for path in /healthz /assets/htmx.min.js; do
  for c in 1 50; do
    echo "== GET $path, $c connection(s), 10 s"
    wrk -t$(( c < 2 ? 1 : 2 )) -c$c -d10s --latency "http://127.0.0.1:$port$path" |
      grep -E "Requests/sec|^\s+50%|^\s+99%|Transfer/sec|Socket errors|Non-2xx"
  done
done
echo "peak RSS: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
echo "RSS after load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
