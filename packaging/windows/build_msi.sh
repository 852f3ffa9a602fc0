#!/bin/sh
# Builds the MSI from a folder of the Windows files (tarvolin.exe,
# LICENSE.txt, README.txt, tarvolin.ps1, tarvolin.html): wixl (msitools)
# makes it from tarvolin.wxs, then msibuild adds the PATH entry (the
# Environment table, which Debian 12's wixl cannot write) and the two
# actions that write and remove it.
#   build_msi.sh VERSION FILES OUT.msi
set -eu
version=$1 files=$(cd "$2" && pwd) out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
wxs=$(mktemp "${TMPDIR:-/tmp}/tarvolin-wxs.XXXXXX")
trap 'rm -f "$wxs"' EXIT
sed "s|@VERSION@|$version|g" "$here/tarvolin.wxs" >"$wxs"
# wixl takes the files' names relative to the folder it runs in.
(cd "$files" && wixl -a x64 -o "$out" "$wxs")
msibuild "$out" -i "$here/environment.idt" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
