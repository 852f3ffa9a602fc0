// Writes text to standard output and standard error through
// support::WriteOut, each UTF-8 sequence cut between two writes, for
// console_test.sh to read from the console Wine shows on a terminal.
#include <cstdio>

#include "support/terminal.h"

int main() {
  std::fputs("out: ", stdout);  // still buffered: goes first
  for (const char* piece : {"caf\xC3", "\xA9 \xE2", "\x86", "\x92!", " \xFF.\n"}) {
    if (!support::WriteOut(stdout, piece)) return 1;
  }
  for (const char* piece : {"err: \xC3", "\xA9\n"}) {
    if (!support::WriteOut(stderr, piece)) return 1;
  }
  return 0;
}
