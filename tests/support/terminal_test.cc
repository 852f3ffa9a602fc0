// Standard output's side of the console: widening the pipe a stream is
// copied into.
#include "support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

TEST(WidenPipe, APipeIsAskedToHoldMoreAndAnythingElseIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  const int before = fcntl(fds[1], F_GETPIPE_SZ);
  const size_t held = support::WidenPipe(out, 1 << 20);
  EXPECT_EQ(held, static_cast<size_t>(fcntl(fds[1], F_GETPIPE_SZ)));
  // A refusal (a user past the system's pipe limits) leaves the size as it was.
  EXPECT_GE(held, static_cast<size_t>(before));
  if (geteuid() == 0) {
    EXPECT_GE(held, size_t{1} << 20);
  }
  // Never made smaller.
  EXPECT_EQ(support::WidenPipe(out, 4096), held);
  std::fclose(out);
  close(fds[0]);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(support::WidenPipe(file, 1 << 20), 0u);
  std::fclose(file);
}

}  // namespace
