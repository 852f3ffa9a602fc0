/*
 * Checks one-time codes and the Base32 text their secrets are kept in. Codes are first compared
 * with published vectors, then matched against clocks that run ahead or behind. Times are passed
 * in as plain numbers, so no result depends on the real clock.
 */
#include "sandbox/totp.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// RFC 6238, appendix B: the SHA-1 key "12345678901234567890", eight digits.
struct Vector {
  int64_t time;
  const char* code;
};
// The second and third times are two seconds apart but fall in different 30-second steps, 37037036
// and 37037037. The last one does not fit in 32 bits.
constexpr Vector kRFC6238[] = {
    {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
    {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
};

TEST(TOTP, RFC6238Vectors) {
  std::string secret = Base32Encode("12345678901234567890");
  EXPECT_EQ(secret, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  for (const Vector& v : kRFC6238) {
    SCOPED_TRACE(v.time);
    EXPECT_EQ(TOTPCode(secret, v.time, 8).value_or("error"), v.code);
  }
  // Six digits are the last six of the same number, leading zeros kept.
  EXPECT_EQ(TOTPCode(secret, 1111111109).value_or("error"), "081804");
}

// The result is the step the code belongs to, not that of the clock: at now - 30 it is still
// 37037037. Two steps away, at 60 seconds either side, the code is refused.
TEST(TOTP, CodesOfTheNeighbouringStepsPassAndNameTheirStep) {
  std::string secret = Base32Encode("12345678901234567890");
  const int64_t now = 1111111111;  // step 37037037, 1 second into it
  const int64_t step = 37037037;
  std::string code = TOTPCode(secret, now).value();
  EXPECT_EQ(TOTPStep(secret, code, now), step);
  EXPECT_EQ(TOTPStep(secret, " " + code + "\n", now), step);
  EXPECT_EQ(TOTPStep(secret, code, now - 30), step);  // a clock behind
  EXPECT_EQ(TOTPStep(secret, code, now + 30), step);  // a clock ahead
  EXPECT_EQ(TOTPStep(secret, TOTPCode(secret, now + 30).value(), now), step + 1);
  EXPECT_EQ(TOTPStep(secret, code, now + 60), std::nullopt);
  EXPECT_EQ(TOTPStep(secret, code, now - 60), std::nullopt);
  EXPECT_EQ(TOTPStep(secret, code.substr(1), now), std::nullopt);
  EXPECT_EQ(TOTPStep(secret, "", now), std::nullopt);
  EXPECT_EQ(TOTPStep("not base32!", code, now), std::nullopt);
}

TEST(TOTP, Base32) {
  struct Case {
    std::string raw, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"Hello!\xde\xad\xbe\xef", "JBSWY3DPEHPK3PXP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base32Encode(c.raw), c.text);
    EXPECT_EQ(Base32Decode(c.text), c.raw);
  }
  // As people type them: lower case, grouped, padded.
  EXPECT_EQ(Base32Decode("jbsw y3dp ehpk 3pxp"), "Hello!\xde\xad\xbe\xef");
  EXPECT_EQ(Base32Decode("MZXW6==="), "foo");
  EXPECT_EQ(Base32Decode("MZXW1"), std::nullopt);
  // 32 characters of 5 bits each carry 160 bits, or 20 bytes.
  EXPECT_EQ(NewTOTPSecret().value().size(), 32u);
}

}  // namespace
}  // namespace sandbox
