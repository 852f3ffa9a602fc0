#!/bin/sh
# The PowerShell completion script, read with a PowerShell grammar from the
# npm registry (powershell/check.mjs says what it checks), since no
# PowerShell runs here. The grammar is installed once into CACHE from the
# pinned lock file (powershell/package-lock.json, with each package's
# hash), its install scripts not run: the grammar is read as WebAssembly.
#   test_powershell.sh SCRIPT WORDS CACHE
# Exits 77 (skipped) without node and npm, or, outside CI, when the
# registry cannot be reached.
set -eu
script=$1 words=$2 cache=$3
here=$(cd "$(dirname "$0")/powershell" && pwd)

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
mkdir -p "$cache"
if ! cmp -s "$here/package-lock.json" "$cache/package-lock.json" || [ ! -d "$cache/node_modules" ]; then
  rm -rf "$cache/node_modules"
  cp "$here/package.json" "$here/package-lock.json" "$cache/"
  if ! (cd "$cache" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >"$cache/npm.log" 2>&1; then
    cat "$cache/npm.log"
    rm -rf "$cache/node_modules"
    if [ "${CI:-}" = true ]; then
      echo "the PowerShell grammar did not install"
      exit 1
    fi
    echo "skipped: the PowerShell grammar did not install"
    exit 77
  fi
fi
cp "$here/check.mjs" "$cache/"
node "$cache/check.mjs" "$script" "$words"
