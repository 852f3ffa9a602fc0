#include "support/tabwriter.h"

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

// A writer whose output is collected in a string.
struct Capture {
  std::string text;
  int writes = 0;
  TabWriter writer{[this](std::string_view s) -> Result<void> {
    text += s;
    ++writes;
    return {};
  }};
};

std::string Layout(std::string_view in) {
  Capture c;
  c.writer.Write(in);
  EXPECT_TRUE(c.writer.Flush().has_value());
  return c.text;
}

struct Case {
  const char* name;
  std::string_view in;
  std::string_view want;
};

using namespace std::string_view_literals;

TEST(TabWriterTest, LaysOutColumns) {
  static constexpr Case kCases[] = {
      {"header alone", "ORGANIZATION\tROLE\n"sv, "ORGANIZATION   ROLE\n"sv},
      {"widest cell plus three", "ORGANIZATION\tROLE\nacme1\towner\n"sv,
       "ORGANIZATION   ROLE\n"
       "acme1          owner\n"sv},
      {"widest cell below the header", "ID\tNAME\nabcdefgh\tx\n"sv,
       "ID         NAME\n"
       "abcdefgh   x\n"sv},
      {"last cell not padded", "A\tB\nlong\tvery long last cell\nc\td\n"sv,
       "A      B\n"
       "long   very long last cell\n"
       "c      d\n"sv},
      {"characters not bytes", "ID\tSTATUS\tSTARTED\nab…\trunning\t—\nx\t—\tok\n"sv,
       "ID    STATUS    STARTED\n"
       "ab…   running   —\n"
       "x     —         ok\n"sv},
      {"wide and combining characters count one each", "日本\tx\ne\u0301\ty\n"sv,
       "日本   x\n"
       "e\u0301   y\n"sv},
      {"bytes that are not UTF-8 count one each", "\xe2\x82\tx\nabc\ty\n"sv,
       "\xe2\x82    x\n"
       "abc   y\n"sv},
      {"empty cells", "\t\tc\na\t\t\n"sv,
       "       c\n"
       "a      \n"sv},
      {"no line break at the end", "a\tb"sv, "a   b"sv},
      {"no tab at all", "plain\ntext"sv, "plain\ntext"sv},
      {"empty", ""sv, ""sv},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Layout(c.in), c.want);
  }
}

TEST(TabWriterTest, ColumnBlocks) {
  static constexpr Case kCases[] = {
      {"a line without tabs splits every column", "a\tb\nlonger text\nccc\td\n"sv,
       "a   b\n"
       "longer text\n"
       "ccc   d\n"sv},
      {"a line with fewer cells splits the later columns only", "a\tb\tc\ndddd\te\nf\tgg\th\n"sv,
       "a      b   c\n"
       "dddd   e\n"
       "f      gg   h\n"sv},
      {"a tab inside a cell starts an extra column in its row", "A\tB\nx\ty\tz\nlong\tw\n"sv,
       "A      B\n"
       "x      y   z\n"
       "long   w\n"sv},
      {"a line break inside a cell ends the row early", "NAME\tVALUE\nk\tline1\nline2\nkk\tv\n"sv,
       "NAME   VALUE\n"
       "k      line1\n"
       "line2\n"
       "kk   v\n"sv},
      {"nested blocks", "a\tb\tc\td\nee\tf\n\tggggg\th\ti\n"sv,
       "a    b   c   d\n"
       "ee   f\n"
       "     ggggg   h   i\n"sv},
      {"an empty line splits", "a\tb\n\nccc\td\n"sv,
       "a   b\n"
       "\n"
       "ccc   d\n"sv},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Layout(c.in), c.want);
  }
}

TEST(TabWriterTest, ControlCharacters) {
  static constexpr Case kCases[] = {
      {"vertical tab ends a cell", "a\vb\ncc\td\n"sv,
       "a    b\n"
       "cc   d\n"sv},
      {"form feed ends the columns", "a\tb\fcccc\td\n"sv,
       "a   b\n"
       "cccc   d\n"sv},
      {"escaped text is kept whole and its escapes take no room",
       "\xff"
       "a\tb\xff\tc\ndd\te\n"sv,
       "\xff"
       "a\tb\xff   c\n"
       "dd    e\n"sv},
      {"an escape left open runs to the end", "x\ty\xff\tz\n"sv, "x   y\xff\tz\n"sv},
      {"carriage return is text", "a\r\tb\n"sv, "a\r   b\n"sv},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Layout(c.in), c.want);
  }
}

TEST(TabWriterTest, PiecesAndFlushes) {
  Capture c;
  for (std::string_view piece : {"NA"sv, "ME\tX"sv, "\nlong-n"sv, "ame\ty\n"sv, "\xe2\x80"sv, "\xa6\tz\n"sv}) {
    c.writer.Write(piece);
  }
  EXPECT_EQ(c.writes, 0) << "nothing is written before Flush";
  ASSERT_TRUE(c.writer.Flush().has_value());
  EXPECT_EQ(c.text,
            "NAME        X\n"
            "long-name   y\n"
            "…           z\n");
  EXPECT_EQ(c.writes, 1);

  // A second table after a flush is laid out on its own.
  c.text.clear();
  c.writer.Write("a\tb\n");
  ASSERT_TRUE(c.writer.Flush().has_value());
  EXPECT_EQ(c.text, "a   b\n");
  ASSERT_TRUE(c.writer.Flush().has_value());
  EXPECT_EQ(c.writes, 2) << "an empty flush writes nothing";
}

TEST(TabWriterTest, ALargeTableIsLaidOutWholeAndWrittenInPieces) {
  // Far more text than one block holds, arriving in pieces that split cells
  // (and the multi-byte characters in them) anywhere, with a cell longer
  // than a block of its own; the width of the first column is the widest
  // cell's, wherever it came.
  std::string in, want;
  std::vector<std::string> keys, values;
  for (int i = 0; i < 20000; ++i) {
    keys.push_back("k\xc3\xa9y-" + std::to_string(i * 7919 % 100003));
    values.push_back("value " + std::to_string(i));
  }
  values[12345] = std::string(300 * 1024, 'v');
  keys[12346] = std::string(40, 'w');
  for (size_t i = 0; i < keys.size(); ++i) {
    in += keys[i] + "\t" + values[i] + "\n";
    want += keys[i] + std::string(43 - CodePoints(keys[i]), ' ') + values[i] + "\n";
  }
  Capture c;
  for (size_t at = 0, step = 1; at < in.size(); at += step, step = step % 997 + 13) {
    c.writer.Write(std::string_view(in).substr(at, step));
  }
  EXPECT_EQ(c.writes, 0);
  ASSERT_TRUE(c.writer.Flush().has_value());
  EXPECT_TRUE(c.text == want) << c.text.size() << " bytes of " << want.size();
  EXPECT_GT(c.writes, 2);
  EXPECT_LE(static_cast<size_t>(c.writes), want.size() / (256 * 1024) + 1);
}

TEST(TabWriterTest, SinkErrorIsFlushResult) {
  int calls = 0;
  TabWriter w([&calls](std::string_view) -> Result<void> {
    ++calls;
    return Error("disk on fire");
  });
  w.Write("a\tb\n");
  auto r = w.Flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "disk on fire");
  // A table of several pieces stops at the first failure.
  calls = 0;
  for (int i = 0; i < 50000; ++i) w.Write("row " + std::to_string(i) + "\tvalue\n");
  r = w.Flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "disk on fire");
  EXPECT_EQ(calls, 1);
}

TEST(TabWriterTest, FileOutput) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TabWriter w(f);
    w.Write("SLUG\tNAME\nacme\tAcme\n");
    ASSERT_TRUE(w.Flush().has_value());
  }
  rewind(f);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "SLUG   NAME\nacme   Acme\n");
}

TEST(TabWriterTest, ClosedStandardOutputFailsTheFlush) {
  // Standard output closed under the program, as `tarvolin apps >&-` does.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  close(STDOUT_FILENO);
  TabWriter w(stdout);
  w.Write("SLUG\tNAME\nacme\tAcme\n");
  auto r = w.Flush();
  __fpurge(stdout);
  clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "write /dev/stdout: bad file descriptor");
  EXPECT_TRUE(HasErrno(r.error(), EBADF));
}

TEST(TabWriterTest, FullDeviceFailsTheFlush) {
  FILE* f = fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  TabWriter w(f);
  w.Write("a\tb\n");
  auto r = w.Flush();
  fclose(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(HasErrno(r.error(), ENOSPC)) << r.error().Message();
}

}  // namespace
}  // namespace support
