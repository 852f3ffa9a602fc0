// The console: the one buffered reader over standard input, the console
// test, reading a line with echo switched off, and writing to standard
// output and standard error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// A buffered line reader over a descriptor (4096-byte buffer).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Reads up to and including the next line break or to the end of input.
  // `line` receives what was read (even when an error follows); the result is
  // an error ("EOF" at the end of input) when no line break ended the text.
  Result<void> ReadLine(std::string& line);
  // Reads everything left up to the end of input, what the buffer holds
  // first.
  Result<std::string> ReadAll();

 private:
  int fd_;
  char buf_[4096];
  size_t start_ = 0, end_ = 0;
};

// The shared reader over standard input, made at start.
LineReader& StdinReader();

// Reads at most n bytes of what the descriptor has, waiting until there is
// some; 0 at the end of input. While a SignalScope is in force an interrupt
// ends the wait at once with the context's error. Text typed at a Windows
// console arrives in UTF-8.
Result<size_t> ReadInput(int fd, char* buf, size_t n);

// Whether the descriptor is an interactive console.
bool IsTerminal(int fd);

// Whether the descriptor is the pipe of an MSYS or Cygwin pseudo-terminal
// (Git Bash's MinTTY and the like), on which input cannot be hidden: a named
// pipe named "\msys-XXXX-ptyN-from-master", "\cygwin-XXXX-ptyN-to-master"...
// Always false on other systems.
bool IsPseudoTerminalPipe(int fd);

// Reads one line, a byte at a time through ReadInput so that nothing past
// it is taken from the descriptor; the line break (LF or CR LF) is not part
// of the result. Text before the end of input counts as a line.
Result<std::string> ReadSecretLine(int fd);

// Reads one line from the console with echo off, restoring the previous mode
// afterwards (also on failure). The label goes to standard output once echo
// is off, so nothing typed after it can show. The line break is not part of
// the result.
Result<std::string> ReadPassword(int fd, std::string_view label);

// Writes bytes to a standard stream as fwrite does; false when not all of
// them went. On Windows a console gets them as text through WriteConsoleW,
// whole UTF-8 sequences only (a sequence cut between two writes waits for
// its end), since the console shows a sequence split across writes as
// U+FFFD; what the stream still buffered goes first. Pipes and files, and
// every stream elsewhere, get the bytes as they are.
bool WriteOut(std::FILE* stream, std::string_view bytes);

// When the stream is a pipe, asks for it to hold at least `want` bytes
// (Linux only; a refusal, such as a user past the system's pipe limits, is
// ignored) and returns how much it holds; 0 for anything else, and on
// Windows, whose pipes keep the size they were made with. A writer
// that keeps each write within this never sleeps in the middle of one.
size_t WidenPipe(std::FILE* stream, size_t want);

}  // namespace support
