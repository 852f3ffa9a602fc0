#include "cli/output.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Shorteners, CutByBytes) {
  EXPECT_EQ(short_("123456789012"), "123456789012");
  EXPECT_EQ(short_("1234567890123"), "123456789012…");
  EXPECT_EQ(short_(""), "");
  std::string t41(41, 'x');
  EXPECT_EQ(truncate(t41, 40), std::string(39, 'x') + "…");
  EXPECT_EQ(truncate(std::string(40, 'x'), 40), std::string(40, 'x'));
  // A URL's password goes before the cut, which would leave its start
  // without the "@" that shows it is one.
  EXPECT_EQ(truncate("git clone https://admin:LONGPASSWORD0123456789@git.example.com/a.git", 26),
            "git clone https://admin:x…");
  EXPECT_EQ(truncate("https://admin:LONGPASSWORD@h/x", 40), "https://admin:xxxxx@h/x");
  EXPECT_EQ(orDash(""), "-");
  EXPECT_EQ(orDash("x"), "x");
}

TEST(OrgAndApp, UsageFirstThenFlagThenStoredDefault) {
  client::Config cfg;
  globalFlags none;
  auto r = orgAndApp(cfg, {}, "tasks APP", none);
  // Both the app and the organization are missing here, so getting the usage error fixes which
  // check runs first.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "usage: tarvolin tasks APP");

  r = orgAndApp(cfg, {"web"}, "tasks APP", none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no organization selected; pass --org, or run: tarvolin org use <slug>");

  cfg.Org = "stored";
  r = orgAndApp(cfg, {"web", "extra"}, "tasks APP", none);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::make_pair(std::string("stored"), std::string("web")));

  globalFlags flags;
  flags.org = "acme";
  r = orgAndApp(cfg, {"web"}, "tasks APP", flags);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "acme");
}

}  // namespace
}  // namespace cli
