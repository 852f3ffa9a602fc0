// Console input: the one buffered reader over standard input, the console
// test, and reading a line with echo switched off.
#pragma once

#include <cstddef>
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

 private:
  int fd_;
  char buf_[4096];
  size_t start_ = 0, end_ = 0;
};

// The shared reader over standard input, made at start.
LineReader& StdinReader();

// Whether the descriptor is an interactive console.
bool IsTerminal(int fd);

// Reads one line from the console with echo off, restoring the previous mode
// afterwards (also on failure). The label goes to standard output once echo
// is off, so nothing typed after it can show. The line break is not part of
// the result.
Result<std::string> ReadPassword(int fd, std::string_view label);

}  // namespace support
