#!/bin/sh
# Runs console_probe.exe (the first argument) under Wine on a terminal made
# by script(1), so that its standard streams are a console, and checks the
# text the terminal received: every sequence whole, a stray byte as U+FFFD.
# Without the terminal's help a Wine console cannot be read back. (Wine
# draws a blank as a move of the cursor, and shows a character beyond
# U+FFFF as two U+FFFD, one per UTF-16 unit: the probe keeps to the BMP.)
set -eu
wine=${TARVOLIN_WINE:-/usr/lib/wine/wine64}
got=$(script -qec "$wine $1" /dev/null </dev/null | sed 's/\x1b\[1C/ /g; s/\x1b\[[?0-9;]*[A-Za-z]//g' | tr -d '\r')
want=$(printf 'out: caf\303\251 \342\206\222! \357\277\275.\nerr: \303\251')
if [ "$got" != "$want" ]; then
  printf 'console shows:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  printf '%s' "$got" | od -c >&2
  exit 1
fi
