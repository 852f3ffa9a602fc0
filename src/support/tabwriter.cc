#include "support/tabwriter.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/byte_runs.h"
#include "support/terminal.h"
#include "support/text.h"

namespace support {
namespace {

constexpr int kPadding = 3;
constexpr unsigned char kEscape = 0xff;

// The bytes the writer acts on: outside an escape, the ends of cells and
// lines and the escape byte; inside one, the escape byte alone.
struct TableByte {
  template <class B>
  auto operator()(B b) const {
    return (b == '\t') | (b == '\v') | (b == '\n') | (b == '\f') | (b == kEscape);
  }
};
struct EscapeByte {
  template <class B>
  auto operator()(B b) const {
    return b == kEscape;
  }
};
// The cell text is kept in blocks growing from the first size to the
// second (a longer cell gets a block of its own size), and laid-out text
// goes out in pieces of about 256 KiB.
constexpr size_t kFirstBlock = 4 * 1024;
constexpr size_t kBlock = 256 * 1024;
constexpr size_t kPiece = 256 * 1024;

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
  std::string* block = &blocks_.back();
  if (block->size() + text.size() > block->capacity() && cell_start_ > 0) {
    // The cell moves on to a new block with what it has so far: a block is
    // never copied to grow, and a cell stays in one.
    std::string next;
    next.reserve(std::max(std::min(kBlock, 2 * block->capacity()), block->size() - cell_start_ + text.size()));
    next.append(*block, cell_start_);
    block->resize(cell_start_);
    pos_ -= cell_start_;
    cell_start_ = 0;
    blocks_.push_back(std::move(next));
    block = &blocks_.back();
  }
  block->append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  const std::string_view text = std::string_view(blocks_.back()).substr(pos_);
  // An ASCII byte is a character of its own.
  const size_t ascii = Run<NotASCII>(text.data(), text.size());
  cell_.width += static_cast<int>(ascii + (ascii < text.size() ? CodePoints(text.substr(ascii)) : 0));
  pos_ += text.size();
}

void TabWriter::EndEscape() {
  UpdateWidth();
  cell_.width -= 2;  // the two escape bytes take no room
  in_escape_ = false;
}

size_t TabWriter::TerminateCell() {
  cells_.push_back(cell_);
  cell_ = Cell{};
  cell_start_ = pos_ = blocks_.back().size();
  return CellsIn(lines_.size() - 1);
}

void TabWriter::Reset() {
  blocks_.clear();
  blocks_.emplace_back().reserve(kFirstBlock);
  cell_start_ = pos_ = 0;
  cell_ = Cell{};
  in_escape_ = false;
  cells_.clear();
  lines_.assign(1, 0);
  widths_.clear();
  read_block_ = read_at_ = 0;
}

void TabWriter::Write(std::string_view text) {
  size_t n = 0;  // start of the text not yet added to the blocks
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    i += in_escape_ ? Run<EscapeByte>(rest.data(), rest.size()) : Run<TableByte>(rest.data(), rest.size());
    if (i == text.size()) break;
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (in_escape_) {
      Append(text.substr(n, i + 1 - n));
      n = i + 1;
      EndEscape();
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
        const size_t cells = TerminateCell();
        if (ch == '\n' || ch == '\f') {
          lines_.push_back(cells_.size());
          // A line of one cell takes part in no column, so the lines before
          // it can be laid out now; a form feed always ends the columns.
          if (ch == '\f' || cells == 1) FormatAll();
        }
        break;
      }
      default:  // the escape byte
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;
        in_escape_ = true;
        break;
    }
  }
  Append(text.substr(n));
}

void TabWriter::FormatAll() {
  if (cell_.size > 0) {
    if (in_escape_) EndEscape();
    TerminateCell();
  }
  Format(0, lines_.size());
  Reset();
}

Result<void> TabWriter::Flush() {
  flushing_ = true;
  Spill();
  FormatAll();
  Spill();
  flushing_ = false;
  if (failure_) {
    Error err = std::move(*failure_);
    failure_.reset();
    return err;
  }
  return {};
}

void TabWriter::Emit(std::string_view text) {
  out_.append(text);
  if (flushing_ && out_.size() >= kPiece) Spill();
}

void TabWriter::Spill() {
  if (out_.empty()) return;
  if (!failure_) {
    if (auto r = sink_(out_); !r) failure_ = r.error();
  }
  out_.clear();
}

std::string_view TabWriter::TakeText(size_t size) {
  while (read_at_ == blocks_[read_block_].size() && read_block_ + 1 < blocks_.size()) {
    ++read_block_;
    read_at_ = 0;
  }
  std::string_view text = std::string_view(blocks_[read_block_]).substr(read_at_, size);
  read_at_ += text.size();
  return text;
}

// Lays out lines [line0, line1), with the widths of the columns to the left
// already in widths_.
void TabWriter::Format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t current = line0; current < line1; ++current) {
    if (column + 1 >= CellsIn(current)) continue;
    // This line has a cell in this column: a column block starts here.
    WriteLines(line0, current);
    line0 = current;

    int width = 0;
    for (; current < line1; ++current) {
      if (column + 1 >= CellsIn(current)) break;
      width = std::max(width, CellOf(current, column).width + kPadding);
    }

    // Lay out the columns to the right within this block.
    widths_.push_back(width);
    Format(line0, current);
    widths_.pop_back();
    line0 = current;
    if (current == line1) break;
  }
  WriteLines(line0, line1);
}

void TabWriter::WriteLines(size_t line0, size_t line1) {
  static constexpr char kSpaces[] = "                                                                ";
  for (size_t i = line0; i < line1; ++i) {
    const size_t cells = CellsIn(i);
    for (size_t j = 0; j < cells; ++j) {
      const Cell& c = CellOf(i, j);
      if (c.size > 0) Emit(TakeText(c.size));
      if (j < widths_.size()) {
        for (auto pad = static_cast<size_t>(widths_[j] - c.width); pad > 0;) {
          const size_t k = std::min(pad, sizeof kSpaces - 1);
          Emit(std::string_view(kSpaces, k));
          pad -= k;
        }
      }
    }
    // The last line has no line break yet.
    if (i + 1 < lines_.size()) Emit("\n");
  }
}

}  // namespace support
