#!/usr/bin/env bash
# What a token in the keyring costs a command: `tarvolin apps` with the token
# in the file against the same with TARVOLIN_CREDENTIALS=keyring, both signed
# in to one tarvolin-sandbox on a free loopback port. The keyring is a session
# bus and a keyring daemon of the script's own (dbus-daemon and
# gnome-keyring-daemon --unlock, as the tests use), with a throw-away home:
# nothing of the user's session is touched. Prints the instructions of each
# command (callgrind: the process's own, its threads included) and the
# median wall times of RUNS runs in each of ROUNDS hyperfine calls, the
# order swapped every round.
#
#   bench/keyring.sh [BUILD_DIR]     # default build/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${RUNS:-30}
rounds=${ROUNDS:-4}

"$root/scripts/deps" valgrind hyperfine jq dbus-daemon dbus-x11 gnome-keyring libglib2.0-bin
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tarvolin tarvolin-sandbox >/dev/null
tv=$build/tarvolin

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-keyring-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  keyring_session_stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The bus, then the keyring on it, then the sandbox.
. "$root/tests/testlib/keyring_session.sh"
mkdir -p "$work/home"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/home/.local/share \
  XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
keyring_session_start "$work" HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_DATA_HOME="$XDG_DATA_HOME"
export DBUS_SESSION_BUS_ADDRESS=$keyring_bus_address

"$build/src/sandbox/tarvolin-sandbox" --listen 127.0.0.1:0 >"$work/sandbox.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^Stop the sandbox' "$work/sandbox.out" && break; sleep 0.05; done
url=$(sed -n 's/^  API URL *//p' "$work/sandbox.out")
email=$(sed -n 's/^  account *\([^ ]*\)  password: .*/\1/p' "$work/sandbox.out" | head -n1)
password=$(sed -n 's/^  account *[^ ]*  password: //p' "$work/sandbox.out" | head -n1)

for mode in file keyring; do
  printf '%s\n%s\n' "$email" "$password" |
    TARVOLIN_CONFIG=$work/$mode.json TARVOLIN_CREDENTIALS=$mode "$tv" login --api-url "$url" >/dev/null
done
grep -q '"credentials": "keyring"' "$work/keyring.json"
for mode in file keyring; do
  [ "$(TARVOLIN_CONFIG=$work/$mode.json "$tv" apps)" = "$(TARVOLIN_CONFIG=$work/file.json "$tv" apps)" ]
done

echo "| | file | keyring | keyring / file |"
echo "|---|---|---|---|"
declare -A instructions wall
for mode in file keyring; do
  TARVOLIN_CONFIG=$work/$mode.json valgrind --tool=callgrind --callgrind-out-file="$work/$mode.callgrind" \
    "$tv" apps >/dev/null 2>"$work/$mode.valgrind"
  instructions[$mode]=$(sed -n 's/^summary: //p' "$work/$mode.callgrind")
done
for round in $(seq "$rounds"); do
  order=(file keyring)
  ((round % 2 == 0)) && order=(keyring file)
  args=()
  for mode in "${order[@]}"; do args+=(-n "$mode" "env TARVOLIN_CONFIG=$work/$mode.json $tv apps"); done
  hyperfine -N -w 3 -r "$runs" --export-json "$work/round-$round.json" "${args[@]}" >/dev/null
done
for mode in file keyring; do
  wall[$mode]=$(jq -s --arg m "$mode" '[.[].results[] | select(.command == $m) | .times[]] | sort |
    .[length / 2 | floor] * 1000' "$work"/round-*.json)
done
awk -v fi="${instructions[file]}" -v ki="${instructions[keyring]}" -v fw="${wall[file]}" -v kw="${wall[keyring]}" \
  'BEGIN {
    printf "| instructions | %.2f M | %.2f M | %.2f |\n", fi / 1e6, ki / 1e6, ki / fi
    printf "| wall (median) | %.1f ms | %.1f ms | %.2f |\n", fw, kw, kw / fw
  }'
