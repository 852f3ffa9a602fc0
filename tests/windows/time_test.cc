// The local zone on Windows: TZ in its POSIX form, read by the C runtime,
// names the zone the display forms show.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/time.h"

namespace {

TEST(TimeWindows, DisplayFormsFollowTZ) {
  _putenv_s("TZ", "CET-1CEST");
  auto t = support::ParseRFC3339("2024-12-31T23:30:00-05:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(support::FormatRFC822Local(*t), "01 Jan 25 05:30 CET");
  EXPECT_EQ(support::FormatRFC1123Local(*t), "Wed, 01 Jan 2025 05:30:00 CET");
  EXPECT_EQ(support::FormatDateTimeLocal(*t), "2025-01-01 05:30");
  // The C runtime puts summer time on the American dates: mid-July is
  // summer wherever the rule comes from.
  auto summer = support::ParseRFC3339("2024-07-15T12:00:00Z");
  ASSERT_TRUE(summer);
  EXPECT_EQ(support::FormatRFC822Local(*summer), "15 Jul 24 14:00 CEST");
}

}  // namespace
