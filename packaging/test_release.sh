#!/bin/sh
# Checks the artefacts scripts/package put in DIST:
#   - the .deb installs into a throwaway root, and its tarvolin signs in at
#     its sandbox there (test_deb.sh);
#   - the zip holds its five files and nothing else, and its tarvolin.exe,
#     under Wine, prints its version and signs in at a sandbox on loopback;
#   - the MSI's tables, read back with msiinfo, hold the files, the
#     component, the PATH entry with the actions that write and remove it,
#     the version and the upgrade code; under Wine it installs the program
#     under Program Files with its folder on the PATH, a newer MSI replaces
#     it, and uninstalling leaves neither;
#   - the manifests name both files with their SHA-256, as SHA256SUMS does.
#   test_release.sh DIST VERSION LINUX_BUILD
# Needs WINEPREFIX to name a prefix made already (scripts/package does);
# the MSI is installed into a copy of it.
set -eu
dist=$(cd "$1" && pwd) version=$2 linux=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
name=tarvolin-$version-windows-x86_64
wine=/usr/lib/wine/wine64
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-release.XXXXXX")
sandbox=
prefix=$WINEPREFIX
cleanup() {
  if [ -n "$sandbox" ]; then
    kill -TERM "$sandbox" 2>/dev/null || true
    wait "$sandbox" 2>/dev/null || true
  fi
  WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test_release: $*" >&2
  exit 1
}
# msiinfo's rows of a table, without its three heading lines.
rows() { msiinfo export "$dist/$name.msi" "$1" | tail -n +4 | tr -d '\r'; }
has_row() {
  rows "$1" | grep -qxF "$2" || {
    rows "$1" >&2
    fail "the MSI's $1 table has no row: $2"
  }
}

echo "== the Debian package"
sh "$here/test_deb.sh" "$dist/tarvolin_${version}_amd64.deb"

echo "== the zip"
unzip -Z1 "$dist/$name.zip" | sort >"$work/zip.list"
printf '%s\n' "$name/" "$name/LICENSE.txt" "$name/README.txt" "$name/tarvolin.exe" "$name/tarvolin.html" \
  "$name/tarvolin.ps1" | sort >"$work/zip.want"
cmp -s "$work/zip.list" "$work/zip.want" || {
  diff "$work/zip.want" "$work/zip.list" >&2 || true
  fail "the zip holds other files than its five"
}
unzip -q "$dist/$name.zip" -d "$work"
exe=$work/$name/tarvolin.exe
out=$("$wine" "$exe" version)
echo "$out" | grep -Eqx "tarvolin $version \(([0-9a-f]{12}|unknown), windows-x86_64\)" ||
  fail "the zip's tarvolin.exe says: $out"
grep -q '^Register-ArgumentCompleter -Native ' "$work/$name/tarvolin.ps1" || fail "tarvolin.ps1 registers no completer"
grep -q 'id="SHELL_COMPLETION"' "$work/$name/tarvolin.html" || fail "tarvolin.html is not the whole manual"

# One request, a sign-in, from tarvolin.exe at a sandbox on loopback.
"$linux/src/sandbox/tarvolin-sandbox" --listen 127.0.0.1:0 >"$work/sandbox.out" 2>&1 </dev/null &
sandbox=$!
tries=0
until grep -q '^Stop the sandbox' "$work/sandbox.out" || [ "$tries" -ge 100 ]; do
  kill -0 "$sandbox" 2>/dev/null || break
  sleep 0.1
  tries=$((tries + 1))
done
url=$(sed -n 's/^  API URL *//p' "$work/sandbox.out")
account=$(sed -n 's/^  account *\([^ ]*\)  password: \(.*\)/\1 \2/p' "$work/sandbox.out" | head -n 1)
[ -n "$url" ] && [ -n "$account" ] || {
  cat "$work/sandbox.out" >&2
  fail "the sandbox did not start"
}
printf '%s\n%s\n' "${account% *}" "${account#* }" |
  TARVOLIN_CONFIG="$work/config.json" "$wine" "$exe" login --api-url "$url" >"$work/login.out" 2>&1 || true
grep -q "^Email: Password: Logged in as " "$work/login.out" || {
  cat "$work/login.out" >&2
  fail "the zip's tarvolin.exe did not sign in at the sandbox"
}
kill -TERM "$sandbox"
wait "$sandbox" || true
sandbox=
echo "tarvolin.exe from the zip: $out; $(sed -n 's/^Email: Password: //p' "$work/login.out")"

echo "== the MSI"
has_row Property "ProductVersion	$version"
has_row Property "UpgradeCode	{e4f8547a-f1bf-42eb-b3ea-77a223a5d551}"
has_row Directory "INSTALLDIR	ProgramFiles64Folder	tarvolin"
rows Component | grep -q '^Program	{792B279C-2BBA-4B5A-BE47-3AF206C6500E}	INSTALLDIR	256		tarvolin\.exe$' || {
  rows Component >&2
  fail "the MSI has no 64-bit component Program in INSTALLDIR kept by tarvolin.exe"
}
for f in tarvolin.exe LICENSE.txt README.txt tarvolin.ps1 tarvolin.html; do
  size=$(wc -c <"$work/$name/$f" | tr -d ' ')
  rows File | grep -q "^$f	Program	$f	$size	" || {
    rows File >&2
    fail "the MSI does not hold $f ($size bytes) in the component"
  }
done
has_row Environment "PATH	=-*PATH	[~];[INSTALLDIR]	Program"
has_row InstallExecuteSequence "WriteEnvironmentStrings		5200"
has_row InstallExecuteSequence "RemoveEnvironmentStrings		3300"
rows Upgrade | grep -q "^{E4F8547A-F1BF-42EB-B3EA-77A223A5D551}		$version		1		WIX_UPGRADE_DETECTED$" ||
  fail "the MSI does not replace older versions"

# Installed under Wine, into a copy of the prefix: the program and its
# folder on the PATH; a newer MSI (the same files, a version later, built
# as scripts/package builds it) replaces it; uninstalling takes both away.
# The prefix's own server keeps changes to the registry in memory until it
# ends: wait for that before copying.
WINEPREFIX=$prefix /usr/lib/wine/wineserver -w
cp -a "$prefix" "$work/prefix"
export WINEPREFIX="$work/prefix"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_value() { "$wine" reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
products() { "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' | tr -d '\r' | grep -c '{' || true; }
installed="$WINEPREFIX/drive_c/Program Files/tarvolin"
before=$(products)
"$wine" msiexec /i "$dist/$name.msi" /qn
[ -f "$installed/tarvolin.exe" ] || fail "the MSI did not install tarvolin.exe under Program Files"
path_value | grep -qF 'C:\Program Files\tarvolin\' || fail "the MSI did not put its folder on the PATH: $(path_value)"
[ "$(products)" -eq $((before + 1)) ] || fail "the MSI is not listed as installed"

next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
msi=$(msiinfo export "$dist/$name.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
sh "$here/windows/build_msi.sh" "$next" "$work/$name" "$work/next.msi"
"$wine" msiexec /i "$work/next.msi" /qn
[ "$(products)" -eq $((before + 1)) ] || fail "the newer MSI did not replace the older one"
"$wine" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$msi" >/dev/null 2>&1 &&
  fail "the older version ($msi) is still installed beside the newer"
[ "$(path_value | grep -o 'C:\\Program Files\\tarvolin\\' | wc -l)" -eq 1 ] ||
  fail "the PATH does not name the folder once: $(path_value)"

"$wine" msiexec /x "$work/next.msi" /qn
[ ! -e "$installed/tarvolin.exe" ] || fail "uninstalling left tarvolin.exe"
if path_value | grep -qF 'C:\Program Files\tarvolin'; then fail "uninstalling left the PATH entry: $(path_value)"; fi
[ "$(products)" -eq "$before" ] || fail "uninstalling left the product listed"
echo "the MSI installs, is replaced by a newer one, and uninstalls, under Wine"

echo "== the manifests and SHA256SUMS"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
for file in "$name.zip" "$name.msi"; do
  sha=$(sha256sum "$dist/$file" | cut -d ' ' -f 1)
  upper=$(echo "$sha" | tr a-f A-F)
  grep -A 1 "InstallerUrl: .*/$file\$" "$dist/winget/Tarvolin.Tarvolin.installer.yaml" |
    grep -qx "    InstallerSha256: $upper" || fail "the winget manifest does not give $file its SHA-256"
done
for f in "$dist"/winget/*.yaml; do
  grep -qx "PackageVersion: $version" "$f" || fail "$f does not carry the version"
done
python3 - "$dist/scoop/tarvolin.json" "$version" "$name" \
  "$(sha256sum "$dist/$name.zip" | cut -d ' ' -f 1)" <<'EOF' || fail "the scoop manifest does not match the zip"
import json, sys
path, version, name, sha = sys.argv[1:]
m = json.load(open(path))
a = m["architecture"]["64bit"]
assert m["version"] == version, m["version"]
assert a["url"].endswith("/" + name + ".zip") and a["hash"] == sha and a["extract_dir"] == name, a
assert m["bin"] == "tarvolin.exe"
EOF
echo "the manifests name the zip and the MSI with their SHA-256"
