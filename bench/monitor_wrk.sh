#!/usr/bin/env bash
# Load figures for the monitoring fragments: wrk on 127.0.0.1 with a valid
# session cookie against GET /partials/apps (N instances in apps of four
# slots) and GET /partials/app/web (one app of N instances), N = 10, 100 and
# 1000, at 1 and 50 connections; then, in the same run, the in-process costs
# of bench/monitor_bench: the raw listing and reading of the same trees, List,
# and each fragment's handler alone.
# Usage: bench/monitor_wrk.sh [path/to/vyr-dashboard] [path/to/monitor_bench]
set -euo pipefail
bin=$(realpath "${1:-build/vyr-dashboard}")
bench=$(realpath "${2:-build/bench/monitor_bench}")
duration=${DURATION:-8s}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))

# The user layout: state under XDG_RUNTIME_DIR, apps under HOME.
state="$work/xdg/vyr/state"
mkdir -p "$state" "$work/xdg/vyr/logs" "$work/home/.local/share/vyr/apps" "$work/data"

(cd "$work" && exec env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" \
  DATA_DIR="$work/data" PORT=$port "$bin" >"$work/out" 2>"$work/log") &
pid=$!
until curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; do sleep 0.02; done

# First boot: create the account with the printed token; keep the cookie.
token=$(sed -n 's/.*setup token: \([^ ]*\).*/\1/p' "$work/out" | head -1)
cookie=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port/setup" \
  --data-urlencode "token=$token" --data-urlencode "user=bench" \
  --data-urlencode "password=bench-password" |
  sed -n 's/^[Ss]et-[Cc]ookie: \(vyr_dash_session=[^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo "no session cookie"; cat "$work/log"; exit 1; }

# Replaces the state directory's files with `count` instances: "spread" puts
# them in apps of four slots, "single" in the one app "web". Half are alive
# (pid 1 always exists), so the sampler reads /proc for them.
tree() {
  node - "$state" "$1" "$2" <<'EOF'
const fs = require('fs'), path = require('path');
const [dir, shape, count] = process.argv.slice(2);
for (const f of fs.readdirSync(dir)) fs.unlinkSync(path.join(dir, f));
for (let i = 0; i < Number(count); i++) {
  const app = shape === 'spread' ? `app${Math.floor(i / 4)}` : 'web';
  const n = shape === 'spread' ? (i % 4) + 1 : i + 1;
  const rec = {
    app, n, pid: i % 2 === 0 ? 1 : 999999999, ip: `10.0.${Math.floor(i / 250)}.${(i % 250) + 1}`,
    ports: { http: 8080 }, image: `/var/lib/vyr/images/${app}-1.4.2-linux-x64.img`,
    started: 1700000000 + i, restarts: i % 3, health_port: null, published_port: null,
    published_addr: `${app}.example.org`, domains: [`${app}.example.org`], volumes: null,
  };
  const tmp = path.join(dir, `.${app}.${n}.json.tmp`);
  fs.writeFileSync(tmp, JSON.stringify(rec, null, 1));
  fs.renameSync(tmp, path.join(dir, `${app}.${n}.json`));
}
EOF
}

measure() {
  local target=$1
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port$target")
  [ "$status" = 200 ] || { echo "GET $target answered $status"; exit 1; }
  for c in 1 50; do
    printf '   %2d conn: ' "$c"
    wrk -t$((c < 2 ? 1 : 2)) -c$c -d"$duration" --latency -H "Cookie: $cookie" \
      "http://127.0.0.1:$port$target" |
      awk '/^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Requests\/sec/ {rps=$2}
           /Non-2xx/ {bad=$0} END {printf "p50 %s  p99 %s  %s req/s %s\n", p50, p99, rps, bad}'
  done
}

for n in 10 100 1000; do
  tree spread $n
  echo "== GET /partials/apps, $n instances in $((n / 4 > 0 ? (n + 3) / 4 : 1)) apps"
  measure /partials/apps
  tree single $n
  echo "== GET /partials/app/web, one app of $n instances"
  measure /partials/app/web
done
echo "dashboard peak RSS: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)," \
  "after the load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

echo "== in-process costs (CPU time per call) of the same trees"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ {sub(/_median/, "", $1); printf "   %-34s %10s %s\n", $1, $4, $5}'
