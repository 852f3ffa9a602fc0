/*
 * Compares ParseDuration's result for a table of texts with an exact nanosecond count, or with
 * nullopt where the text is refused.
 */
#include "cli/patience.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, GoForms) {
  struct Case {
    const char* text;
    // Zero is a value, not a refusal: "0" passes without a unit while "90" does not. Both
    // encodings of the micro prefix, the micro sign and the Greek mu, must give 10us.
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"90s", 90s},
      {"15m", 15min},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {".5s", 500ms},
      {"2.s", 2s},
      {"1m0.25s", 60250ms},
      {"10us", 10us},
      {"10\xc2\xb5s", 10us},
      {"10\xce\xbcs", 10us},
      {"7ns", 7ns},
      {"0", 0ns},
      {"0s", 0ns},
      {"2562047h", 2562047h},
      {"", std::nullopt},
      {"90", std::nullopt},
      {"1d", std::nullopt},
      {"-5s", std::nullopt},
      {"+5s", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"5 s", std::nullopt},
      {"1h 30m", std::nullopt},
      {"2562048h", std::nullopt},  // past what 64 bits of nanoseconds hold
      {"99999999999999999999s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDuration(c.text), c.want);
  }
}

}  // namespace
}  // namespace cli
