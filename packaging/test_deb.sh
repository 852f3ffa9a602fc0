#!/bin/sh
# Builds the Debian package from a built tree, installs it with dpkg into a
# throwaway root that holds nothing but the packages it depends on (and
# theirs), and runs `tarvolin help` there, then a sign-in at the installed
# sandbox on loopback, the first request opening libcurl as on a user's
# machine. A library missing from Depends is then missing from the root,
# and the program does not start or cannot send.
#   test_deb.sh BUILD_DIR      # the package cpack makes from that tree
#   test_deb.sh FILE.deb       # a package made already (scripts/package)
# Exits 77 (skipped) where it cannot run: not root, or not a dpkg system.
set -eu
build=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing into a throwaway root and entering it needs root"
  exit 77
fi
for tool in cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps chroot unshare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

# The package, from the tree as it is built. Named as the generator, Ninja
# has no preinstall target, so cpack does not build everything first.
case "$build" in
  *.deb) deb=$build ;;
  *)
    if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" -D CPACK_CMAKE_GENERATOR=Ninja \
        >"$work/cpack.log" 2>&1; then
      cat "$work/cpack.log"
      fail "cpack failed"
    fi
    deb=$(ls "$work"/out/*.deb)
    ;;
esac

dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/tarvolin ./usr/share/man/man1/tarvolin.1.gz \
            ./usr/share/bash-completion/completions/tarvolin ./usr/share/zsh/site-functions/_tarvolin \
            ./usr/share/fish/vendor_completions.d/tarvolin.fish ./usr/share/doc/tarvolin/copyright; do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents"; fail "the package has no $path"; }
done
# The licence in Debian's machine-readable form (DEP-5).
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tarvolin/copyright >"$work/copyright"
dep5="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
if [ "$(head -n 1 "$work/copyright")" != "$dep5" ] || ! grep -qx "License: Apache-2.0" "$work/copyright"; then
  cat "$work/copyright"
  fail "the copyright file is not in the machine-readable form, or names another licence"
fi

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# A release build links the C++ runtime in; a sanitizer build does not.
expected="libc6 libcurl4 libssl3"
if dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/tarvolin >"$work/tarvolin" &&
  objdump -p "$work/tarvolin" | grep -q 'NEEDED *libstdc++\.so'; then
  expected="$expected libstdc++6"
fi
for lib in $expected; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$lib\\( \\|\$\\)" || fail "Depends does not name $lib"
done

# Every installed package with what it provides, for the virtual ones.
dpkg-query -W -f='${Status} ${Package} ${Provides}\n' | sed -n 's/^install ok installed //p' |
  sed 's/([^)]*)//g; s/,//g' >"$work/provides"

# The names of the packages a Depends or Pre-Depends field asks for: the first
# of each set of alternatives that is installed here, or provided by an
# installed package, without versions.
names() {
  printf '%s\n' "$1" | tr ',' '\n' | while read -r alternatives; do
    [ -n "$alternatives" ] || continue
    first=""
    for p in $(printf '%s\n' "$alternatives" | tr '|' '\n' | sed 's/(.*)//; s/:.*//; s/ //g'); do
      first=$(awk -v p="$p" '$1 == p { print $1; exit } { for (i = 2; i <= NF; i++) if ($i == p) { print $1; exit } }' \
        "$work/provides")
      [ -z "$first" ] || break
    done
    [ -n "$first" ] || fail "nothing installed here satisfies: $alternatives"
    echo "$first"
  done
}

# Everything those packages need in turn.
: >"$work/closure"
todo=$(names "$depends")
while [ -n "$todo" ]; do
  next=""
  for p in $todo; do
    grep -qx "$p" "$work/closure" && continue
    echo "$p" >>"$work/closure"
    fields=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$p")
    next="$next $(names "$fields")"
  done
  todo=$next
done
echo "throwaway root: $(tr '\n' ' ' <"$work/closure")"

# The root: the merged /usr layout of the host, the files of those packages
# (documentation left out), and a dpkg database that knows them.
root=$work/root
mkdir -p "$root/usr" "$root/proc" "$root/tmp" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
for d in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$d" ]; then
    ln -s "$(readlink "/$d")" "$root/$d"
    mkdir -p "$root/usr/$d"
  fi
done
: >"$root/var/lib/dpkg/status"
: >"$work/files"
while read -r p; do
  dpkg-query -L "$p" | grep '^/' | grep -v '^/usr/share/' | while read -r f; do
    if [ -L "$f" ] || [ -f "$f" ]; then printf '%s\n' "$f"; fi
  done >>"$work/files"
  dpkg-query -s "$p" >>"$root/var/lib/dpkg/status"
  echo >>"$root/var/lib/dpkg/status"
done <"$work/closure"
tar -cf - --no-recursion --files-from="$work/files" 2>/dev/null |
  tar -xf - -C "$root" --keep-directory-symlink

# dpkg checks the dependencies against that database, and the versions.
if ! dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  fail "dpkg could not install the package into the throwaway root"
fi

# In the root, with /proc of its own (the sanitizers read it), nothing but
# the installed programs run: help, which loads no library beyond those
# linked, then the sandbox on a free loopback port and a sign-in at it,
# which opens libcurl by the name a user's machine has. The script is the
# first process of a process namespace of its own: whatever it leaves
# running shows in that /proc, and ends with the namespace.
cat >"$work/inside.sh" <<'EOF'
root=$1 out=$2
mount -t proc proc "$root/proc" || exit 1
chroot=$(command -v chroot) || exit 1
# in_root [exec] PROGRAM ARGS...: runs the program in the root with an
# environment of its own. With exec, the shell that runs the function
# becomes the program: started in the background, $! is then the
# program's own pid rather than a subshell's that a signal would end alone.
in_root() {
  how=
  if [ "$1" = exec ]; then
    how=exec
    shift
  fi
  $how env -i PATH=/usr/bin:/bin HOME=/tmp LC_ALL=C.UTF-8 TARVOLIN_CONFIG=/tmp/config.json \
    ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"} ${UBSAN_OPTIONS+"UBSAN_OPTIONS=$UBSAN_OPTIONS"} \
    "$chroot" "$root" "$@"
}
in_root /usr/bin/tarvolin help >"$out/help.out" 2>"$out/help.err" </dev/null || exit 1
in_root exec /usr/bin/tarvolin-sandbox --listen 127.0.0.1:0 >"$out/sandbox.out" 2>&1 </dev/null &
sandbox=$!
trap 'kill -TERM "$sandbox" 2>/dev/null' EXIT
tries=0
until grep -q '^Stop the sandbox' "$out/sandbox.out" || [ "$tries" -ge 300 ] || ! kill -0 "$sandbox" 2>/dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
url=$(sed -n 's/^  API URL *//p' "$out/sandbox.out")
account=$(sed -n 's/^  account *\([^ ]*\)  password: \(.*\)/\1 \2/p' "$out/sandbox.out" | head -n 1)
status=0
printf '%s\n%s\n' "${account% *}" "${account#* }" |
  in_root /usr/bin/tarvolin login --api-url "$url" >"$out/login.out" 2>"$out/login.err" || status=$?
kill -TERM "$sandbox" 2>/dev/null
wait "$sandbox"
trap - EXIT
# Nothing but this shell (process 1 here) may still run. The glob needs no
# process of its own, so it lists none of the test's making.
left=
for p in "$root"/proc/[0-9]*; do
  [ "${p##*/}" = 1 ] || left="$left ${p##*/}"
done
if [ -n "$left" ]; then
  for p in $left; do
    printf 'still running after the sandbox was stopped: %s %s\n' "$p" "$(tr '\0' ' ' <"$root/proc/$p/cmdline")"
  done >"$out/left.out"
  exit 1
fi
exit "$status"
EOF
if ! unshare --mount --pid --fork sh "$work/inside.sh" "$root" "$work" </dev/null; then
  for f in help.out help.err sandbox.out login.out login.err left.out; do
    if [ -f "$work/$f" ]; then echo "--- $f"; cat "$work/$f"; fi
  done
  fail "a program failed in the throwaway root"
fi
first=$(head -n 1 "$work/help.out")
[ "$first" = "tarvolin — deploy and run apps on a Tarvolin installation." ] || {
  cat "$work/help.out" "$work/help.err"
  fail "tarvolin help printed something else"
}
echo "installed into a throwaway root and ran: $first"
grep -q "^Email: Password: Logged in as " "$work/login.out" || {
  cat "$work/sandbox.out" "$work/login.out" "$work/login.err"
  fail "tarvolin login did not sign in at the sandbox in the throwaway root"
}
echo "and signed in there at the sandbox: $(sed -n 's/^Email: Password: //p' "$work/login.out")"
