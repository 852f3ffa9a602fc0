// Aligned text tables: cells end with a tab, rows end with a line break, and
// each column is padded with spaces to the width of its widest cell plus 3.
//
//   TabWriter w(stdout);
//   w.Write("SLUG\tNAME\n");
//   w.Write("acme\tAcme Inc.\n");
//   TRY(w.Flush());
//   // SLUG   NAME
//   // acme   Acme Inc.
//
// Layout rules:
// - A column is a run of consecutive lines that all have a tab-terminated
//   cell at that position; a line with fewer cells ends the run, and the
//   lines after it start a new one with its own width.
// - The text after the last tab of a line is not a column cell: it is written
//   as it is, without padding.
// - Widths count characters (code points), not bytes; a byte that is not
//   valid UTF-8 counts as one.
// - A vertical tab ends a cell like a tab; a form feed ends a line and also
//   ends every column there.
// - Text between two 0xff bytes is kept whole (tabs and line breaks in it do
//   not split it) and the two 0xff bytes do not count toward its width.
// Nothing is written until Flush, which writes everything buffered so far.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support {

class TabWriter {
 public:
  // Where the formatted text goes; an error from it is Flush's result.
  using Sink = std::function<Result<void>(std::string_view)>;

  // Writes to `out` at Flush (and flushes `out` itself, so a failed write is
  // reported then).
  explicit TabWriter(FILE* out);
  explicit TabWriter(Sink sink);

  // Adds text to the table; a row may arrive in any number of pieces.
  void Write(std::string_view text);

  // Lays out everything written since the last Flush and writes it. A failed
  // write ("write /dev/stdout: bad file descriptor") is returned.
  Result<void> Flush();

 private:
  struct Cell {
    size_t size = 0;  // bytes
    int width = 0;    // characters
    bool htab = false;  // ended by a tab (not a vertical tab or line end)
  };

  void Append(std::string_view text);
  void UpdateWidth();
  void EndEscape();
  size_t TerminateCell(bool htab);
  void FormatAll();
  void Reset();
  size_t Format(size_t pos, size_t line0, size_t line1);
  size_t WriteLines(size_t pos, size_t line0, size_t line1);

  Sink sink_;
  std::string buf_;    // cell text without the tabs and line breaks
  size_t pos_ = 0;     // how far into buf_ the current cell's width is known
  Cell cell_;          // the current, unfinished cell
  bool in_escape_ = false;
  std::vector<std::vector<Cell>> lines_;
  std::vector<int> widths_;  // widths of the enclosing columns while formatting
  std::string out_;          // laid-out text waiting for Flush
};

}  // namespace support
