#include "support/tabwriter.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/terminal.h"
#include "support/text.h"

namespace support {
namespace {

constexpr int kPadding = 3;
constexpr unsigned char kEscape = 0xff;

// The name a write error carries for a stream.
std::string StreamName(FILE* out) {
  if (out == stdout) return "/dev/stdout";
  if (out == stderr) return "/dev/stderr";
  return "fd " + std::to_string(fileno(out));
}

}  // namespace

TabWriter::TabWriter(FILE* out)
    : TabWriter([out](std::string_view text) -> Result<void> {
        errno = 0;
        if (!WriteOut(out, text) || std::fflush(out) != 0) {
          const int err = errno != 0 ? errno : EIO;
          return Wrap("write " + StreamName(out), Error::FromErrno(err));
        }
        return {};
      }) {}

TabWriter::TabWriter(Sink sink) : sink_(std::move(sink)) { Reset(); }

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += static_cast<int>(CodePoints(std::string_view(buf_).substr(pos_)));
  pos_ = buf_.size();
}

void TabWriter::EndEscape() {
  UpdateWidth();
  cell_.width -= 2;  // the two escape bytes take no room
  pos_ = buf_.size();
  in_escape_ = false;
}

size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  std::vector<Cell>& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  in_escape_ = false;
  lines_.clear();
  widths_.clear();
  lines_.emplace_back();
}

void TabWriter::Write(std::string_view text) {
  size_t n = 0;  // start of the text not yet added to buf_
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (in_escape_) {
      if (ch == kEscape) {
        Append(text.substr(n, i + 1 - n));
        n = i + 1;
        EndEscape();
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        const size_t cells = TerminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          lines_.emplace_back();
          // A line of one cell takes part in no column, so the lines before
          // it can be laid out now; a form feed always ends the columns.
          if (ch == '\f' || cells == 1) FormatAll();
        }
        break;
      }
      case kEscape:
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;
        in_escape_ = true;
        break;
      default: break;
    }
  }
  Append(text.substr(n));
}

void TabWriter::FormatAll() {
  if (cell_.size > 0) {
    if (in_escape_) EndEscape();
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
  Reset();
}

Result<void> TabWriter::Flush() {
  FormatAll();
  std::string out = std::move(out_);
  out_.clear();
  if (out.empty()) return {};
  return sink_(out);
}

// Lays out lines [line0, line1), whose text starts at buf_[pos], with the
// widths of the columns to the left already in widths_; returns the position
// of line1's text.
size_t TabWriter::Format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t current = line0; current < line1; ++current) {
    if (column + 1 >= lines_[current].size()) continue;
    // This line has a cell in this column: a column block starts here.
    pos = WriteLines(pos, line0, current);
    line0 = current;

    int width = 0;
    for (; current < line1; ++current) {
      const std::vector<Cell>& line = lines_[current];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + kPadding);
    }

    // Lay out the columns to the right within this block.
    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    line0 = current;
    if (current == line1) break;
  }
  return WriteLines(pos, line0, line1);
}

size_t TabWriter::WriteLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) out_.append(static_cast<size_t>(widths_[j] - c.width), ' ');
    }
    if (i + 1 == lines_.size()) {
      // The last line has no line break yet: write what there is of it.
      out_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      out_ += '\n';
    }
  }
  return pos;
}

}  // namespace support
