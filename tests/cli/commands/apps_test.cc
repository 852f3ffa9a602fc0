// The figures of the usage table: units, rounding and ceilings.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cli/commands/usage.h"

namespace {

TEST(Quantity, BytesPickTheUnitFromTheIntegerQuotient) {
  struct Case {
    int64_t value;
    const char* want;
  };
  // The last row is 2^63 - 1, one byte short of 8 * 2^60, so rounding to one decimal gives 8.0; no
  // int64_t needs a unit above EiB.
  constexpr Case kCases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // 1.25: an exact half goes to the even digit
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},  // the quotient 1023 keeps KiB, rounding then shows 1024.0
      {1048576, "1.0 MiB"},
      {268435456, "256.0 MiB"},
      {int64_t{1} << 30, "1.0 GiB"},
      {int64_t{1} << 40, "1.0 TiB"},
      {int64_t{3} << 50, "3.0 PiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const Case& c : kCases) {
    // The rows share one assertion, so the trace tells which value failed.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cli::quantity(c.value, true), c.want);
  }
}

TEST(Quantity, PlainCountsAndCeilings) {
  EXPECT_EQ(cli::quantity(12, false), "12");
  // The flag decides, not the size: with true this same number reads "1.0 MiB".
  EXPECT_EQ(cli::quantity(1048576, false), "1048576");
  EXPECT_EQ(cli::withCeiling(12, 100, false), "12 / 100");
  // Without a ceiling the slash part is dropped, while a ceiling of 0 is still printed.
  EXPECT_EQ(cli::withCeiling(12, std::nullopt, false), "12");
  EXPECT_EQ(cli::withCeiling(268435456, 536870912, true), "256.0 MiB / 512.0 MiB");
  EXPECT_EQ(cli::withCeiling(0, 0, true), "0 B / 0 B");
  // A missing figure is a dash, which keeps it apart from a real 0.
  EXPECT_EQ(cli::optionalBytes(std::nullopt), "—");
  EXPECT_EQ(cli::optionalBytes(0), "0 B");
  EXPECT_EQ(cli::optionalBytes(1536), "1.5 KiB");
}

}  // namespace
