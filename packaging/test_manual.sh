#!/bin/sh
# The manual page renders without a warning from man or groff, and what it
# renders is the page, not an empty one.
#   test_manual.sh tarvolin.1
set -eu
page=$1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'man warned about %s:\n%s\n' "$page" "$warnings"
  exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for heading in NAME SYNOPSIS 'GLOBAL OPTIONS' COMMANDS 'ATTACHING A HOST' CONFIGURATION 'EXIT STATUS' COPYRIGHT; do
  if ! printf '%s\n' "$text" | grep -qx "$heading"; then
    printf 'the rendered page has no %s section\n' "$heading"
    exit 1
  fi
done
