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
// Nothing is written until Flush, which writes everything buffered so far,
// in pieces of about 256 KiB as it is laid out.
//
// Memory: the table holds its cells' text once, in blocks that are never
// copied as it grows, and 16 bytes per cell, until its columns end.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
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
  // write ("write /dev/stdout: bad file descriptor") is returned; nothing
  // more is written after it.
  Result<void> Flush();

 private:
  struct Cell {
    size_t size = 0;  // bytes
    int width = 0;    // characters
  };

  void Append(std::string_view text);
  void UpdateWidth();
  void EndEscape();
  size_t TerminateCell();
  void FormatAll();
  void Reset();
  void Format(size_t line0, size_t line1);
  void WriteLines(size_t line0, size_t line1);
  // The cells of line i.
  size_t CellsIn(size_t i) const { return (i + 1 < lines_.size() ? lines_[i + 1] : cells_.size()) - lines_[i]; }
  const Cell& CellOf(size_t i, size_t j) const { return cells_[lines_[i] + j]; }
  // The next `size` bytes of cell text, in the order the cells came.
  std::string_view TakeText(size_t size);
  // Adds laid-out text to what Flush writes; while flushing, hands it on
  // once 256 KiB are waiting.
  void Emit(std::string_view text);
  void Spill();

  Sink sink_;
  // Cell text without the tabs and line breaks, in blocks; the text of one
  // cell is never split between two.
  std::vector<std::string> blocks_;
  size_t cell_start_ = 0;  // where the current cell's text starts in the last block
  size_t pos_ = 0;         // how far into it the current cell's width is known
  Cell cell_;              // the current, unfinished cell
  bool in_escape_ = false;
  std::deque<Cell> cells_;      // every finished cell, line after line
  std::vector<size_t> lines_;   // the index in cells_ of each line's first cell
  std::vector<int> widths_;     // widths of the enclosing columns while formatting
  size_t read_block_ = 0;       // where TakeText reads next
  size_t read_at_ = 0;
  std::string out_;  // laid-out text waiting to be written
  bool flushing_ = false;
  std::optional<Error> failure_;  // the sink's first error
};

}  // namespace support
