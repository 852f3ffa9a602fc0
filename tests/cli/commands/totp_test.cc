// The grouping of a second-factor secret for typing into an authenticator.
#include <gtest/gtest.h>

#include "cli/commands/totp.h"

namespace {

TEST(Group, SpaceBeforeEveryFourthByteOfTheTrimmedText) {
  struct Case {
    const char* secret;
    const char* want;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {"ABCD", "ABCD"},
      {"JBSWY3DPEHPK3PXP", "JBSW Y3DP EHPK 3PXP"},
      {"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3P", "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3P"},
      {" \t\u00a0ABCDE\n\u3000", "ABCD E"},
      // Offsets count bytes: é takes two, so the space falls before the third.
      {"\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9 \u00e9\u00e9"},
      {"ABC\U0001D400D", "ABC\U0001D400D"},
      {"ABCD\U0001D400E", "ABCD \U0001D400 E"},
      // A byte that starts no character is one character, shown as U+FFFD.
      {"AB\xff"
       "CDE",
       "AB\uFFFDC DE"},
      {"ABC\xe2\x82", "ABC\uFFFD \uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.secret);
    EXPECT_EQ(cli::group(c.secret), c.want);
  }
}

}  // namespace
