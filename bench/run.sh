#!/bin/sh
# Runs the API client benchmarks side by side with curl (and jq) against the
# loopback server, and prints wall times (hyperfine) and peak memory (the
# largest process's maximum resident set, from GNU time). The whole program
# is measured too: `tarvolin tasks web --json` and the `tarvolin tasks web`
# table, signed in to the loopback server.
#
#   bench/run.sh BUILD_DIR      # BUILD_DIR configured with -DTARVOLIN_BENCH=ON
set -eu
build=${1:?usage: bench/run.sh BUILD_DIR}
dir=$build/bench
tarvolin=$build/tarvolin
runs=${RUNS:-10}

# The tools it compares with and measures by (Debian packages).
missing=
for tool in hyperfine:hyperfine jq:jq curl:curl /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
  apt-get update -qq && apt-get install -y -qq $missing >/dev/null
fi

portfile=$(mktemp)
home=$(mktemp -d)
"$dir/bench_server" >"$portfile" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$portfile" "$home"' EXIT INT TERM
i=0
while [ ! -s "$portfile" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
url="http://127.0.0.1:$(head -n 1 "$portfile")"
tasks="$url/v1/orgs/bench/apps/web/tasks"
logs="$url/v1/orgs/bench/apps/web/logs"
printf '{"api_url":"%s","token":"bench","org":"bench"}\n' "$url" >"$home/config.json"
export TARVOLIN_CONFIG="$home/config.json"

echo "== body sizes"
printf 'tasks listing: %s bytes\n' "$(curl -s "$tasks" | wc -c)"
printf 'log stream:    %s bytes\n' "$(curl -sN "$logs" | wc -c)"
if [ "$("$dir/bench_client" tasks "$url" | md5sum)" != "$("$dir/bench_client" tasks-whole "$url" | md5sum)" ]; then
  echo "tasks and tasks-whole differ" >&2
  exit 1
fi
if [ "$("$tarvolin" tasks web --json | md5sum)" != "$("$dir/bench_client" tasks "$url" | md5sum)" ]; then
  echo "tarvolin tasks --json and bench_client tasks differ" >&2
  exit 1
fi

echo "== listing of 100,000 tasks: decode and re-encode as --json"
hyperfine --warmup 1 --runs "$runs" \
  -n "bench_client tasks" "$dir/bench_client tasks $url" \
  -n "bench_client tasks-whole" "$dir/bench_client tasks-whole $url" \
  -n "tarvolin tasks web --json" "$tarvolin tasks web --json" \
  -n "tarvolin tasks web" "$tarvolin tasks web" \
  -n "curl -s | jq ." "curl -s $tasks | jq ."

echo "== 1 GiB log stream to /dev/null"
hyperfine --warmup 1 --runs "$runs" \
  -n "bench_client logs" "$dir/bench_client logs $url" \
  -n "curl -sN" "curl -sN $logs"

peak() {  # the largest peak resident set of three runs, in MiB
  best=0
  for _ in 1 2 3; do
    kb=$(/usr/bin/time -f '%M' sh -c "$1 >/dev/null" 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$((best / 1024)) MiB  $1"
}
echo "== peak memory"
peak "$dir/bench_client tasks $url"
peak "$dir/bench_client tasks-whole $url"
peak "$tarvolin tasks web --json"
peak "$tarvolin tasks web"
peak "curl -s $tasks | jq ."
peak "$dir/bench_client logs $url"
peak "curl -sN $logs"
