#!/usr/bin/env bash
# CPU and memory of the dashboard in demonstration mode over an idle period
# (the simulated host ticks every second, the sampler every 3 s, no browser).
# Usage: bench/mock_idle.sh [path/to/vyr-dashboard] [seconds]
set -euo pipefail
bin=$(realpath "${1:-build/vyr-dashboard}")
secs=${2:-60}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))
(cd "$work" && MOCK=1 TMPDIR="$work" PORT=$port exec "$bin" >/dev/null 2>"$work/log") &
pid=$!
until curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; do sleep 0.01; done
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/$pid/stat; }
start=$(cpu)
sleep "$secs"
end=$(cpu)
echo "CPU over ${secs} s idle: $(( (end - start) * 1000 / tick )) ms ($(awk -v c=$((end - start)) -v t=$tick -v s=$secs 'BEGIN {printf "%.2f", 100 * c / t / s}') % of one core)"
echo "RSS: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status), peak $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
