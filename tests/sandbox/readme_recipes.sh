#!/bin/sh
# The README's shell recipes, taken from the README as it is when the test
# runs, against a fresh tarvolin-sandbox on a free loopback port with the
# built tarvolin first on PATH: the sandbox's approval and webhook recipes,
# every `sh` block of "For teams and CI" and "For scripts", and the scaling
# example of `tarvolin help`. The commands of a block are typed one at a
# time into one shell, as a reader types them, with the test sandbox's URL
# in place of the default one and the placeholders (TOKEN, ID, SECRET,
# WEBHOOK_URL, TASK_ID) filled in from the sandbox and from the steps
# before. Each must exit 0 and print what the README says it prints.
#   readme_recipes.sh README.md TARVOLIN TARVOLIN_SANDBOX
# Exits 77 (skipped) without curl or openssl.
set -eu
readme=$1 tarvolin=$2 sandbox=$3

for tool in curl openssl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

. "$(dirname "$0")/../testlib/keyring_session.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-recipes.XXXXXX")
sandbox_pid=
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$sandbox_pid" ]; then kill -TERM "$sandbox_pid" 2>/dev/null || true; fi
  keyring_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  printf '%s\n' "$*" >&2
  exit 1
}
# show FILE...: each file that is not empty, under its name.
show() {
  for f in "$@"; do
    if [ -s "$f" ]; then
      echo "--- ${f##*/}"
      cat "$f"
    fi
  done
}

# The readers' machines: a folder holds a home, configuration and cache
# folders and a temporary folder; nothing outside the test's folder is read
# or written, and no TARVOLIN_* variable comes in from outside.
mkdir -p "$work/bin" "$work/tmp"
ln -s "$tarvolin" "$work/bin/tarvolin"
# The README's stand-in for what a pipeline does next.
printf '#!/bin/sh\necho next step\n' >"$work/bin/next-step"
chmod +x "$work/bin/next-step"
machine() {
  mkdir -p "$1/home" "$1/config" "$1/cache" "$1/tmp"
}
# in_machine DIR COMMAND...: runs the command there; with a keyring of the
# machine's own, on its session bus.
bus_address=
in_machine() {
  dir=$1
  shift
  env -i PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" \
    XDG_CACHE_HOME="$dir/cache" TMPDIR="$dir/tmp" LC_ALL=C TZ=UTC \
    ${bus_address:+"DBUS_SESSION_BUS_ADDRESS=$bus_address"} ${bus_address:+"XDG_RUNTIME_DIR=$dir/run"} \
    ${bus_address:+"XDG_DATA_HOME=$dir/home/.local/share"} \
    ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"} ${UBSAN_OPTIONS+"UBSAN_OPTIONS=$UBSAN_OPTIONS"} \
    ${LSAN_OPTIONS+"LSAN_OPTIONS=$LSAN_OPTIONS"} "$@"
}

# A keyring of the machine DIR's own, for a block that keeps the token
# there, with the machine's home and runtime folder.
open_keyring() {
  mkdir -p "$1/home/.local/share"
  keyring_session_start "$1" HOME="$1/home" XDG_RUNTIME_DIR="$1/run" XDG_DATA_HOME="$1/home/.local/share" ||
    fail "the keyring's daemons did not start"
  bus_address=$keyring_bus_address
}
close_keyring() {
  keyring_session_stop
  bus_address=
}

# The sandbox, in memory, on a free port.
"$sandbox" --listen 127.0.0.1:0 >"$work/sandbox.out" 2>&1 </dev/null &
sandbox_pid=$!
tries=0
until grep -q '^Stop the sandbox' "$work/sandbox.out"; do
  if [ "$tries" -ge 300 ] || ! kill -0 "$sandbox_pid" 2>/dev/null; then
    show "$work/sandbox.out"
    fail "the sandbox did not start"
  fi
  sleep 0.1
  tries=$((tries + 1))
done
url=$(sed -n 's/^  API URL *//p' "$work/sandbox.out")

# A reader who has signed in as the sandbox's banner says, with an app
# `web` that runs a release, as the tour leaves one.
reader=$work/reader
machine "$reader"
printf 'dana@sandbox.test\ntry-tarvolin\n' | in_machine "$reader" tarvolin login --api-url "$url" >/dev/null
in_machine "$reader" tarvolin app create web >/dev/null
in_machine "$reader" tarvolin deploy web --image "registry.example.com/web@sha256:$(printf '%064d' 0)" >/dev/null
token=$(sed -n 's/.*"token": "\(.*\)".*/\1/p' "$reader/config/tarvolin/config.json")
[ -n "$token" ] || fail "the reader's configuration file holds no token"

# An internal root for TARVOLIN_CA_FILE to name.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/root.key" \
  -out "$work/internal-root.pem" -subj /CN=internal-root -days 1 2>/dev/null

# Placeholders and what fills them in, a tab between, for the recipe that
# runs next: the README's sandbox address and /tmp are the test's, and a
# CA file is the one made above; `fills NAME VALUE...` adds the recipe's own.
fills() {
  printf 'http://127.0.0.1:8780\t%s\n/tmp/\t%s\n' "$url" "$work/tmp/" >"$work/fills"
  while [ $# -ge 2 ]; do
    printf '%s\t%s\n' "$1" "$2" >>"$work/fills"
    shift 2
  done
}
# fill FILE: the text with every placeholder filled in, in one pass (what
# fills one is not looked at again). A placeholder that begins or ends with
# a letter is replaced only as a whole word (URL, not the end of
# WEBHOOK_URL). A CA file named is the one made above, and since a task of
# the sandbox runs for as long as it sleeps, a recipe's `sleep N` is `sleep 1`.
fill() {
  awk -F '\t' '
    function word(c) { return c ~ /^[A-Za-z0-9_]$/ }
    # Where in s the placeholder a begins as a whole word, or 0.
    function find(s, a,   at, i) {
      at = 0
      while ((i = index(substr(s, at + 1), a)) > 0) {
        at += i
        if (!(word(substr(a, 1, 1)) && word(substr(s, at - 1, 1))) &&
            !(word(substr(a, length(a), 1)) && word(substr(s, at + length(a), 1)))) return at
      }
      return 0
    }
    NR == FNR { from[++n] = $1; to[n] = $2; next }
    { text = text (FNR > 1 ? "\n" : "") $0 }
    END {
      out = ""
      for (;;) {
        first = 0
        for (k = 1; k <= n; k++) {
          i = find(text, from[k])
          if (i > 0 && (first == 0 || i < at)) { first = k; at = i }
        }
        if (first == 0) break
        out = out substr(text, 1, at - 1) to[first]
        text = substr(text, at + length(from[first]))
      }
      print out text
    }
  ' "$work/fills" "$1" |
    sed -e "s|TARVOLIN_CA_FILE=[^ ;]*|TARVOLIN_CA_FILE=$work/internal-root.pem|g" -e 's/-- sleep [0-9][0-9]*/-- sleep 1/'
}

# A shell for one block, on the machine DIR, reading what is typed into it
# from a pipe; `open_shell DIR` starts it, `type_command FILE` runs the
# command in FILE there (filled in) and leaves its output in $out and $err,
# `close_shell` ends it.
shells=0
open_shell() {
  shells=$((shells + 1))
  shell_dir=$work/shell$shells
  mkdir -p "$shell_dir"
  mkfifo "$shell_dir/typed"
  in_machine "$1" sh -c 'sh; echo "$?" >"$0"' "$shell_dir/ended" <"$shell_dir/typed" >"$shell_dir/shell.out" 2>&1 &
  exec 4>"$shell_dir/typed"
  step=0
}
close_shell() {
  exec 4>&-
  tries=0
  until [ -f "$shell_dir/ended" ] || [ "$tries" -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}
# type_command FILE [LABEL]: fails unless the command exits 0 within a minute.
type_command() {
  step=$((step + 1))
  cmd=$shell_dir/$step.cmd out=$shell_dir/$step.out err=$shell_dir/$step.err rc=$shell_dir/$step.rc
  fill "$1" >"$cmd"
  if ! sh -n "$cmd" 2>"$err"; then
    show "$cmd" "$err"
    fail "${2:-a recipe}: the command does not read as sh"
  fi
  printf '{ %s\n} >"%s" 2>"%s" </dev/null; echo "$?" >"%s.new" && mv "%s.new" "%s"\n' \
    "$(cat "$cmd")" "$out" "$err" "$rc" "$rc" "$rc" >&4
  tries=0
  until [ -f "$rc" ]; do
    if [ -f "$shell_dir/ended" ] || [ "$tries" -ge 600 ]; then
      show "$cmd" "$shell_dir/shell.out" "$out" "$err"
      fail "${2:-a recipe}: the command did not end within a minute, or its shell ended"
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ "$(cat "$rc")" != 0 ]; then
    show "$cmd" "$out" "$err"
    fail "${2:-a recipe}: the command exited $(cat "$rc")"
  fi
}
# expect LABEL WHAT COMMAND...: fails, showing the last command, unless
# COMMAND succeeds.
expect() {
  label=$1 what=$2
  shift 2
  if ! "$@"; then
    show "$cmd" "$out" "$err"
    fail "$label: $what"
  fi
}
# one_line TEXT: a file holding TEXT, for type_command.
one_line() {
  printf '%s\n' "$1" >"$work/typed"
  echo "$work/typed"
}

# The help's scaling example, on the app `web`.
in_machine "$reader" tarvolin help >"$work/help.out"
example=$(sed -n 's/^ *\(tarvolin scaling APP --.*\)/\1/p' "$work/help.out")
[ -n "$example" ] || fail "tarvolin help shows no scaling example"
fills APP web
open_shell "$reader"
type_command "$(one_line "$example")" "the help's scaling example"
sizes=$(printf '%s\n' "$example" | sed -n 's/.*--min-size \([^ ]*\).*--max-size \([^ ]*\).*/\1 to \2/p')
expect "the help's scaling example" "the scaling report does not show the sizes $sizes" \
  grep -q "^sizes  *$sizes\$" "$out"
close_shell
echo "ok: $example"

# inline_recipes NAME: the recipes (code spans that run curl) in the
# bullet "**NAME.**" of "The sandbox", one a line; a span may run over
# lines, which then join with a space.
inline_recipes() {
  awk -v bullet="- **$1.**" '
    /^#/ { here = $0 == "### The sandbox"; inside = 0; next }
    here && index($0, bullet) == 1 { inside = 1; text = $0; next }
    inside && (/^- / || /^$/) { inside = 0 }
    inside { sub(/^ +/, ""); text = text " " $0 }
    END { n = split(text, part, "`"); for (i = 2; i <= n; i += 2) if (index(part[i], "curl ")) print part[i] }
  ' "$readme"
}

# The approval: deleting an app whose slug starts with "prod" waits for an
# owner; the recipe, with the owner's token and the approval's id, carries
# the deletion out.
in_machine "$reader" tarvolin app create prod-web >/dev/null
if in_machine "$reader" tarvolin app delete prod-web >"$work/delete.out" 2>&1; then
  fail "deleting prod-web did not wait for an approval"
fi
approval=$(sed -n 's/.*(approval \([^)]*\)).*/\1/p' "$work/delete.out")
[ -n "$approval" ] || { show "$work/delete.out"; fail "deleting prod-web named no approval"; }
inline_recipes Approvals >"$work/approvals"
[ -s "$work/approvals" ] || fail "the README's sandbox section shows no approval recipe"
fills URL "$url" TOKEN "$token" ID "$approval"
open_shell "$reader"
while IFS= read -r recipe <&5; do
  type_command "$(one_line "$recipe")" "the approval recipe"
  expect "the approval recipe" "the sandbox did not answer with the approval" grep -q "\"id\":\"$approval\"" "$out"
done 5<"$work/approvals"
close_shell
if in_machine "$reader" tarvolin app show prod-web >"$work/show.out" 2>&1 ||
  ! grep -q 'no app called "prod-web"' "$work/show.out"; then
  show "$work/show.out"
  fail "the approval recipe ran, but prod-web was not deleted"
fi
echo "ok: the approval recipe"

# The webhooks: an app connected to a repository on each provider; its
# recipe, with the URL and secret that `connect` printed, starts a build.
# connected APP REPO: connects the app and sets $hook and $secret.
connected() {
  in_machine "$reader" tarvolin app create "$1" >/dev/null
  in_machine "$reader" tarvolin connect "$1" "$2" >"$work/connect.out"
  hook=$(sed -n 's/^  URL  *//p' "$work/connect.out")
  secret=$(sed -n 's/^  Secret  *//p' "$work/connect.out")
  if [ -z "$hook" ] || [ -z "$secret" ]; then
    show "$work/connect.out"
    fail "connect printed no webhook"
  fi
}
inline_recipes Webhooks >"$work/webhooks"
for provider in gitlab github; do
  case $provider in
    gitlab) header=X-Gitlab-Token ;;
    github) header=X-Hub-Signature-256 ;;
  esac
  grep -q "$header" "$work/webhooks" || fail "the README's sandbox section shows no webhook recipe for $provider"
done
while IFS= read -r recipe <&5; do
  case $recipe in
    *X-Gitlab-Token*) app=hooks-lab repo=https://gitlab.com/acme/hooks-lab ;;
    *X-Hub-Signature-256*) app=hooks-hub repo=https://github.com/acme/hooks-hub ;;
    *) fail "a webhook recipe for neither provider: $recipe" ;;
  esac
  connected "$app" "$repo"
  fills SECRET "$secret" WEBHOOK_URL "$hook"
  open_shell "$reader"
  type_command "$(one_line "$recipe")" "the webhook recipe of $app"
  expect "the webhook recipe of $app" "the sandbox did not answer with a queued build" \
    grep -q '"status":"queued"' "$out"
  close_shell
  in_machine "$reader" tarvolin builds "$app" >"$work/builds.out"
  [ "$(grep -c ' main ' "$work/builds.out")" = 1 ] || { show "$work/builds.out"; fail "$app has no build of main"; }
  echo "ok: the webhook recipe of $repo"
done 5<"$work/webhooks"

# The `sh` blocks of "For teams and CI" and "For scripts", in the README's
# order, each in $work/blocks/N with its heading in N.title.
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" '
  fence && /^```/ { fence = 0; if (file != "") close(file); file = ""; next }
  fence { if (file != "") print > file; next }
  /^```/ {
    fence = 1
    if ($0 == "```sh" && runs) { file = sprintf("%s/%02d", dir, ++n); print title > (file ".title"); close(file ".title") }
    next
  }
  /^## / { title = substr($0, 4); runs = title == "For teams and CI" || index(title, "For scripts") == 1; next }
  /^### / { title = substr($0, 5); next }
' "$readme"
for title in "In CI" "Several installations"; do
  grep -qx "$title" "$work"/blocks/*.title 2>/dev/null || fail "the README has no sh block under \"$title\""
done

# commands BLOCK DIR: the commands of the block as DIR/N (a line ending in
# |, \, && or || goes on on the next), and in DIR/N.shows the comment lines
# that follow a command: what it prints.
commands() {
  awk -v dir="$2" '
    function done() { if (cmd != "") { file = dir "/" ++n; print cmd > file; close(file); cmd = "" } }
    /^[ \t]*#/ { done(); if (n) { sub(/^[ \t]*# ?/, ""); print > (dir "/" n ".shows") } next }
    /^[ \t]*$/ { done(); next }
    { cmd = cmd == "" ? $0 : cmd "\n" $0; if ($0 !~ /(\||\\|&&|\|\|)[ \t]*$/) done() }
    END { done() }
  ' "$1"
}
# masked: a trace line without its milliseconds and byte counts.
masked() {
  sed 's/[0-9][0-9]* ms/N ms/; s/[0-9][0-9]* bytes/N bytes/'
}
for titled in "$work"/blocks/*.title; do
  block=${titled##*/}
  block=${block%.title}
  title=$(cat "$titled")
  label="the \"$title\" block"
  mkdir -p "$work/commands$block"
  commands "$work/blocks/$block" "$work/commands$block"
  # A block that signs in starts from a machine of its own; the others from
  # the reader's.
  machine_dir=$reader
  if grep -q 'tarvolin login' "$work/blocks/$block"; then
    machine_dir=$work/machine$block
    machine "$machine_dir"
  fi
  # A block that keeps the token in the keyring gets a keyring of its own.
  in_keyring=
  if grep -q 'TARVOLIN_CREDENTIALS=keyring' "$work/blocks/$block"; then
    if ! keyring_session_available; then
      [ -z "${CI:-}" ] || fail "$label needs dbus-daemon, gnome-keyring-daemon and gdbus, which CI installs"
      echo "skipped: $label (no dbus-daemon, gnome-keyring-daemon or gdbus here)"
      continue
    fi
    in_keyring=yes
    open_keyring "$machine_dir"
  fi
  fills
  open_shell "$machine_dir"
  n=0
  while [ -f "$work/commands$block/$((n + 1))" ]; do
    n=$((n + 1))
    file=$work/commands$block/$n
    type_command "$file" "$label"
    # What the README says the command prints: a status after `echo $?`,
    # and the comment lines under it.
    status=$(sed -n 's/.*echo \$?[ \t]*#[ \t]*\([0-9][0-9]*\)[ \t]*$/\1/p' "$file")
    if [ -n "$status" ]; then
      expect "$label" "the status printed is not $status" [ "$(tail -n 1 "$out")" = "$status" ]
    fi
    if [ -f "$file.shows" ]; then
      cat "$out" "$err" | masked >"$work/printed"
      fill "$file.shows" | masked >"$work/shows"
      while IFS= read -r line <&5; do
        expect "$label" "it did not print: $line" grep -qxF "$line" "$work/printed"
      done 5<"$work/shows"
    fi
    case $(cat "$file") in
      *"tarvolin help"*"tail -n 1"*)
        path=$(sed -n 's/^The API URL and token live in \(.*\)\.$/\1/p' "$out")
        expect "$label" "the last line of help names no file of a profile" [ -f "$path" ]
        case $path in
          "$machine_dir/config/tarvolin/profiles/"*.json) ;;
          *) expect "$label" "the file in use is not a profile's: $path" false ;;
        esac
        ;;
      *"tarvolin login"*)
        # With the keyring, the file names the entry and holds no token.
        if [ -n "$in_keyring" ]; then
          file=$machine_dir/config/tarvolin/config.json
          expect "$label" "the file does not name the keyring" grep -q '"credentials": "keyring"' "$file"
          expect "$label" "the file holds a token" sh -c '! grep -q "\"token\"" "$0"' "$file"
        fi
        ;;
      *"tarvolin env import"*)
        expect "$label" "env import did not say how many values it set" grep -q '^Set [0-9]* values* on ' "$out"
        ;;
      *"tarvolin tasks "*--json*)
        task=$(sed -n 's/^    "id": "\(.*\)",$/\1/p' "$out" | head -n 1)
        expect "$label" "the listing shows no task" [ -n "$task" ]
        fills TASK_ID "$task"
        ;;
    esac
  done
  close_shell
  if [ -n "$in_keyring" ]; then
    close_keyring
  # A block that signed in wrote the file it names, never the default one.
  elif [ "$machine_dir" != "$reader" ] && [ -e "$machine_dir/config/tarvolin/config.json" ]; then
    fail "$label wrote the default configuration file"
  fi
  echo "ok: $label"
done

kill -TERM "$sandbox_pid"
wait "$sandbox_pid" || fail "the sandbox did not stop cleanly"
sandbox_pid=
