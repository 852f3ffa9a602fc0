#!/bin/sh
# The whole program against curl, process for process: builds the release
# binary, serves generated answers from a loopback nginx (Debian's package,
# its own configuration and prefix in a temporary folder, 127.0.0.1 only, run
# as the current user), and prints the median wall time of each command beside
# its peer's, their ratio, and the peak memory of each. The apps listing is
# also fetched over TLS, from a certificate of a throw-away CA that both
# programs are told to trust (TARVOLIN_CA_FILE, curl --cacert).
#
#   bench/whole.sh [BUILD_DIR]     # default build/whole
#
# RUNS (default 10) timed runs of each command per round and ROUNDS (default
# 4) rounds: every round is one hyperfine call holding the command and its
# peer, their order swapped from one round to the next, so that the machine's
# drift falls on both. The medians are taken over all rounds.
#
# INSTRUCTIONS=1 adds each command's instruction count and its peer's
# (callgrind, every process of a pipeline summed), which do not depend on
# the machine's load. BASE=PATH names another build's tarvolin: the
# listings of 1,000, 100,000 and 450,000 apps and tasks, as tables and as
# --json, and the log stream, are compared byte for byte (cmp) with what it
# prints. BIN=PATH times that tarvolin instead of the one built (another
# build's, for figures before a change).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/whole}
runs=${RUNS:-10}
rounds=${ROUNDS:-4}

# The tools it compares with and measures by (Debian packages).
missing=
tools="nginx:nginx hyperfine:hyperfine jq:jq curl:curl /usr/bin/time:time cmake:cmake openssl:openssl column:bsdextrautils"
[ "${INSTRUCTIONS:-0}" = 1 ] && tools="$tools valgrind:valgrind"
for tool in $tools; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
  apt-get update -qq && apt-get install -y -qq $missing >/dev/null
fi

# Both programs trust the system's default roots (and, in the TLS row, the
# throw-away CA), whatever this machine's environment names: with
# SSL_CERT_FILE set, TARVOLIN_CA_FILE adds its roots to that whole bundle,
# which OpenSSL decodes before it connects, where curl --cacert replaces it.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE TARVOLIN_CA_FILE

# The release binary and the answers' generator.
launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
log=$(mktemp)
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BENCH=ON -DTARVOLIN_TESTS=OFF $launcher &&
  cmake --build "$build" -j2 --target tarvolin bench_server; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
tv=${BIN:-$build/tarvolin}

work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www" "$work/logs" "$work/out"
"$build/bench/bench_server" --write "$work/www"

# A throw-away CA (P-256) and the server's certificate for 127.0.0.1.
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=bench CA" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1" &&
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
      -out server.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }

# nginx on two free loopback ports (plain HTTP, and TLS on the next one): a
# port taken meanwhile is retried.
user_line=
[ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
port=
for try in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
  tls_candidate=$((candidate + 1))
  cat >"$work/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$candidate;
    listen 127.0.0.1:$tls_candidate ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    location = /v1/orgs/bench/apps { alias $work/www/apps.json; }
    location = /v1/orgs/bench/apps/web/tasks { alias $work/www/tasks.json; }
    location = /v1/orgs/bench/apps/web/logs { default_type text/plain; alias $work/www/logs; }
    # The listings of N apps and tasks, for the organisation nN.
    location ~ ^/v1/orgs/n([0-9]+)/apps\$ { alias $work/www/apps-\$1.json; }
    location ~ ^/v1/orgs/n([0-9]+)/apps/web/tasks\$ { alias $work/www/tasks-\$1.json; }
    location / { return 404 '{"error":{"code":"not_found","message":"no route"}}'; }
  }
}
EOF
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
  nginx_pid=$!
  i=0
  while [ $i -lt 50 ] && kill -0 "$nginx_pid" 2>/dev/null &&
    ! curl -sf -o /dev/null "http://127.0.0.1:$candidate/v1/orgs/bench/apps"; do
    sleep 0.1
    i=$((i + 1))
  done
  if kill -0 "$nginx_pid" 2>/dev/null && curl -sf -o /dev/null "http://127.0.0.1:$candidate/v1/orgs/bench/apps" &&
    curl -sf --cacert "$work/ca.pem" -o /dev/null "https://127.0.0.1:$tls_candidate/v1/orgs/bench/apps"; then
    port=$candidate
    tls_port=$tls_candidate
    break
  fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$port" ] || { echo "nginx did not start:" >&2; cat "$work/logs/error.log" >&2; exit 1; }

url=http://127.0.0.1:$port
printf '{"api_url":"%s","token":"bench","org":"bench"}\n' "$url" >"$work/config.json"
printf '{"api_url":"https://127.0.0.1:%s","token":"bench","org":"bench"}\n' "$tls_port" >"$work/config-tls.json"
export TARVOLIN_CONFIG="$work/config.json"
apps_url=$url/v1/orgs/bench/apps
tasks_url=$url/v1/orgs/bench/apps/web/tasks
logs_url=$url/v1/orgs/bench/apps/web/logs
tls_apps_url=https://127.0.0.1:$tls_port/v1/orgs/bench/apps
body_bytes=$(wc -c <"$work/www/tasks.json")

# What each command prints, its size and digest: compare these across builds
# to see that a change kept every byte (and the exit status) the same.
echo "== outputs (exit status, bytes, md5)"
for cmd in "help" "apps" "tasks web --json" "tasks web"; do
  set +e
  $tv $cmd >"$work/out/stdout" 2>"$work/out/stderr"
  status=$?
  set -e
  printf '%-18s exit %s  %10s bytes  %s  stderr %s bytes\n' "$cmd" "$status" "$(wc -c <"$work/out/stdout")" \
    "$(md5sum <"$work/out/stdout" | cut -c1-32)" "$(wc -c <"$work/out/stderr")"
done
set +e
TARVOLIN_CONFIG=$work/config-tls.json TARVOLIN_CA_FILE=$work/ca.pem $tv apps >"$work/out/stdout" 2>"$work/out/stderr"
status=$?
set -e
printf '%-18s exit %s  %10s bytes  %s  stderr %s bytes\n' "apps (TLS)" "$status" "$(wc -c <"$work/out/stdout")" \
  "$(md5sum <"$work/out/stdout" | cut -c1-32)" "$(wc -c <"$work/out/stderr")"
set +e
$tv logs web | wc -c >"$work/out/logbytes"
set -e
printf '%-18s %10s bytes (file: %s)\n' "logs web" "$(cat "$work/out/logbytes")" "$(wc -c <"$work/www/logs")"
if [ -n "${BASE:-}" ]; then
  echo "== the same bytes as $BASE (cmp)"
  for n in 1000 100000 450000; do
    for cmd in "apps" "apps --json" "tasks web" "tasks web --json"; do
      set +e
      $tv --org "n$n" $cmd >"$work/out/new" 2>/dev/null
      a=$?
      "$BASE" --org "n$n" $cmd >"$work/out/old" 2>/dev/null
      b=$?
      set -e
      same=different
      [ "$a" = "$b" ] && cmp -s "$work/out/new" "$work/out/old" && same=same
      printf '%-18s %7s  %s (%s bytes, exit %s)\n' "$cmd" "$n" "$same" "$(wc -c <"$work/out/new")" "$a"
    done
  done
  same=different
  [ "$($tv logs web | md5sum)" = "$("$BASE" logs web | md5sum)" ] && same=same
  printf '%-18s %7s  %s\n' "logs web" "" "$same"
fi

# One comparison: ROUNDS hyperfine calls of RUNS runs each, the order of the
# two swapped every round; prints "median_a median_b" in seconds.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
compare() {  # NAME RUNS COMMAND PEER
  name=$1 n=$2 a=$3 b=$4
  : >"$work/a.times"
  : >"$work/b.times"
  r=1
  while [ $r -le "$rounds" ]; do
    if [ $((r % 2)) = 1 ]; then
      hyperfine -N --style none --warmup 1 --runs "$n" --export-json "$work/round.json" "$a" "$b" >/dev/null 2>&1
      jq -r '.results[0].times[]' "$work/round.json" >>"$work/a.times"
      jq -r '.results[1].times[]' "$work/round.json" >>"$work/b.times"
    else
      hyperfine -N --style none --warmup 1 --runs "$n" --export-json "$work/round.json" "$b" "$a" >/dev/null 2>&1
      jq -r '.results[1].times[]' "$work/round.json" >>"$work/a.times"
      jq -r '.results[0].times[]' "$work/round.json" >>"$work/b.times"
    fi
    r=$((r + 1))
  done
  echo "$(median <"$work/a.times") $(median <"$work/b.times")"
}

# The peak resident set of the largest process (for a pipeline: its largest
# member), the largest of three runs, in KiB.
peak() {
  best=0
  for _ in 1 2 3; do
    kb=$(/usr/bin/time -f '%M' sh -c "$1 >/dev/null" 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$best"
}

# Instructions of a command (callgrind), every process it starts summed, in
# millions. (glibc copies a few KiB to a few MiB with rep movsb, which
# callgrind counts once per byte: a stream copied in such pieces counts about
# one instruction per byte for each copy.)
instructions() {
  rm -f "$work"/cg.*
  eval "valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=$work/cg.%p $1" >/dev/null 2>&1
  cat "$work"/cg.* | awk '/^totals:/ { n += $2 } END { printf "%.1f", n / 1e6 }'
}

table=$work/table
: >"$table"
row() {  # LABEL PEER_LABEL RUNS COMMAND PEER GOAL
  set -- "$1" "$2" "$3" "$4" "$5" "$6" $(compare "$1" "$3" "$4" "$5")
  ratio=$(awk -v a="$7" -v b="$8" 'BEGIN { printf "%.3f", a / b }')
  pa=$(peak "$4")
  pb=$(peak "$5")
  counts=
  if [ "${INSTRUCTIONS:-0}" = 1 ]; then
    ia=$(instructions "$4")
    ib=$(instructions "$5")
    counts=$(printf ' %s M | %s M | %.3f |' "$ia" "$ib" "$(awk -v a="$ia" -v b="$ib" 'BEGIN { print a / b }')")
  fi
  printf '| `%s` | %.1f ms | `%s` | %.1f ms | **%s** | %s | %.1f MiB | %.1f MiB |%s\n' "$1" \
    "$(awk -v t="$7" 'BEGIN { print t * 1000 }')" "$2" "$(awk -v t="$8" 'BEGIN { print t * 1000 }')" "$ratio" "$6" \
    "$(awk -v k="$pa" 'BEGIN { print k / 1024 }')" "$(awk -v k="$pb" 'BEGIN { print k / 1024 }')" "$counts" >>"$table"
  tail -n 1 "$table"
}

echo "== $(uname -m), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds x $runs runs"
echo "tasks body: $body_bytes bytes (1.5 x = $(awk -v b="$body_bytes" 'BEGIN { printf "%.1f", 1.5 * b / 1048576 }') MiB)"
if [ "${INSTRUCTIONS:-0}" = 1 ]; then
  echo "| Command | Median | Peer | Median | Ratio | Goal | Peak | Peer's peak | Instructions | Peer's | Ratio |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
else
  echo "| Command | Median | Peer | Median | Ratio | Goal | Peak | Peer's peak |"
  echo "|---|---|---|---|---|---|---|---|"
fi
row "tarvolin help" "curl --version" "$((runs * 3))" "$tv help" "curl --version" "≤ 0.5"
row "tarvolin apps" "curl -s URL" "$((runs * 3))" "$tv apps" "curl -s $apps_url" "≤ 1.0"
# Over TLS: the CA is named in the environment of this row alone.
export TARVOLIN_CONFIG="$work/config-tls.json" TARVOLIN_CA_FILE="$work/ca.pem"
row "tarvolin apps (TLS)" "curl -s --cacert CA URL" "$((runs * 3))" "$tv apps" "curl -s --cacert $work/ca.pem $tls_apps_url" "≤ 1.0"
export TARVOLIN_CONFIG="$work/config.json"
unset TARVOLIN_CA_FILE
row "tarvolin tasks web --json" "curl -s URL \\| jq ." "$runs" "$tv tasks web --json" "sh -c 'curl -s $tasks_url | jq .'" "≤ 0.07"
# The table's peer makes the same columns: jq picks and joins the fields,
# column aligns them.
cat >"$work/tsv.sh" <<EOF
curl -s $tasks_url | jq -r '.items[] | [.id[0:12], .status, (.exit_code // "—" | tostring), .kind,
  (.command // [] | join(" ")), (.started_at // "—")] | @tsv' | column -t -s "\$(printf '\\t')"
EOF
row "tarvolin tasks web" "curl -s URL \\| jq -r … @tsv \\| column -t" "$runs" "$tv tasks web" "sh $work/tsv.sh" "≤ 0.08"
row "tarvolin logs web" "curl -sN URL" "$runs" "$tv logs web" "curl -sN $logs_url" "≤ 1.0"
# Through a pipe, to a reader on another core.
row "tarvolin logs web \\| cat" "curl -sN URL \\| cat" "$runs" "sh -c '$tv logs web | cat'" \
  "sh -c 'curl -sN $logs_url | cat'" "≤ 0.6"
row "tarvolin logs web \\| wc -l" "curl -sN URL \\| wc -l" "$runs" "sh -c '$tv logs web | wc -l'" \
  "sh -c 'curl -sN $logs_url | wc -l'" "≤ 0.6"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Peak memory of long listings, the largest of three runs, beside the size
# of what they print: a table holds its text until it is laid out (goal: at
# most 12 MiB and twice the output), --json holds none of it (goal: flat).
echo
echo "| Command | Items | Output | Peak | Goal |"
echo "|---|---|---|---|---|"
for n in 100000 450000; do
  for cmd in "apps" "apps --json" "tasks web" "tasks web --json"; do
    out=$($tv --org "n$n" $cmd | wc -c)
    kb=$(peak "$tv --org n$n $cmd")
    case "$cmd" in
      *--json) goal="≤ 16 MiB" ;;
      *) goal=$(awk -v o="$out" 'BEGIN { printf "≤ %.1f MiB", 12 + 2 * o / 1048576 }') ;;
    esac
    printf '| `tarvolin %s` | %s | %.1f MiB | %.1f MiB | %s |\n' "$cmd" "$n" "$(awk -v o="$out" 'BEGIN { print o / 1048576 }')" \
      "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$goal"
  done
done
