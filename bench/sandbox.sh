#!/bin/sh
# tarvolin-sandbox under load: builds the release sandbox and bench_sandbox,
# then measures, each on a sandbox of its own on a free loopback port:
#
#   memory     a state file of MB megabytes (default 20): the sandbox's peak
#              resident set (VmHWM) after start, after every app's tasks,
#              builds and releases were read and a quarter of them written,
#              and after 20 writes and 64 log followers
#   sign-ins   10,000 sign-ins, then 200 writes: their latency and the file
#   followers  as many log followers as the sandbox streams at once (128)
#              and app listings beside them, then one follower more
#
#   bench/sandbox.sh [BUILD_DIR]          # default build/sandbox-bench
#   SANDBOX=path/to/tarvolin-sandbox bench/sandbox.sh   # measure another build
#   MB=60 FOLLOWERS=64 bench/sandbox.sh                  # another size, count
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/sandbox-bench}
megabytes=${MB:-20}

launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
log=$(mktemp)
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BENCH=ON -DTARVOLIN_TESTS=OFF $launcher &&
  cmake --build "$build" -j2 --target tarvolin-sandbox bench_sandbox; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
sandbox=${SANDBOX:-$build/src/sandbox/tarvolin-sandbox}
bench=$build/bench/bench_sandbox

work=$(mktemp -d)
pid=
stop() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Starts the sandbox on the state file $1; sets pid and url.
start() {
  "$sandbox" --listen 127.0.0.1:0 --state "$1" >"$work/out" 2>"$work/err" &
  pid=$!
  i=0
  while [ $i -lt 600 ] && ! grep -q '^Stop the sandbox' "$work/out"; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  grep -q '^Stop the sandbox' "$work/out" || { cat "$work/out" "$work/err" >&2; exit 1; }
  url=$(sed -n 's/^  API URL *//p' "$work/out")
}
peak() { awk '/^VmHWM/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$pid/status"; }
size() { awk -v b="$(wc -c <"$1")" 'BEGIN { if (b < 1e6) printf "%.0f kB", b / 1e3; else printf "%.1f MB", b / 1e6 }'; }

echo "== memory: a state of about $megabytes MB"
"$bench" state "$work/big.json" "$megabytes"
start "$work/big.json"
echo "peak after start: $(peak)"
"$bench" mix "$url"
echo "peak after reading every app: $(peak)"
"$bench" writes "$url" 20
"$bench" followers "$url" 64 || true
echo "peak at the end: $(peak) (state file $(size "$work/big.json"))"
stop

echo "== sign-ins: 10,000, then 200 writes"
start "$work/signins.json"
"$bench" signins "$url" 10000
"$bench" writes "$url" 200
echo "state file $(size "$work/signins.json"), peak $(peak)"
stop

echo "== followers: ${FOLLOWERS:-128} at once, then one more"
start "$work/followers.json"
"$bench" followers "$url" "${FOLLOWERS:-128}" +1 || true
echo "peak $(peak)"
stop
