/*
 * Feeds lists of command-line words to the option parser and checks both halves of its result: the
 * words left over and the option fields filled. A table compares the leftovers and three of the
 * fields row by row. The other tests cover the remaining options, values that accumulate in order,
 * and a value split over several words.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

struct Case {
  Words args;
  Words words;
  std::string org;
  // Rows may stop early: the defaults then check that the switch stayed off.
  bool json = false;
  bool wait = false;
};

TEST(ParseFlags, TakesOptionsOutOfAnyPosition) {
  // A switch ignores what follows its "=", so "--json=no" still turns json on. A value option
  // takes the next word whatever it is: "--org", "--" sets org to "--". Elsewhere "--" stays among
  // the words and ends nothing, as the "-w" after it still sets wait.
  const Case cases[] = {
      {{"app", "show", "web", "--org", "acme"}, {"app", "show", "web"}, "acme"},
      {{"-o", "acme", "app", "show", "web"}, {"app", "show", "web"}, "acme"},
      {{"--org=acme"}, {}, "acme"},
      {{"-o=acme"}, {}, "acme"},
      {{"--org=a=b"}, {}, "a=b"},
      {{"--org="}, {}, ""},
      {{"apps", "--org"}, {"apps"}, ""},
      {{"--org", "--json"}, {}, "--json"},
      {{"--org", "acme", "x", "--org"}, {"x"}, ""},
      {{"--org", "a", "--org", "b"}, {}, "b"},
      {{"--json=false"}, {}, "", true},
      {{"--json=no", "-w=false"}, {}, "", true, true},
      {{"--wait=0"}, {}, "", false, true},
      {{"run", "web", "--", "ls", "-w"}, {"run", "web", "--", "ls"}, "", false, true},
      {{"-", "", "--verbose", "-x", "-org", "--ORG", "web=2"},
       {"-", "", "--verbose", "-x", "-org", "--ORG", "web=2"},
       ""},
      {{"--org", "--", "apps"}, {"apps"}, "--"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    ParsedFlags p = parseFlags(c.args);
    EXPECT_EQ(p.words, c.words);
    EXPECT_EQ(p.flags.org, c.org);
    EXPECT_EQ(p.flags.json, c.json);
    EXPECT_EQ(p.flags.wait, c.wait);
  }
}

TEST(ParseFlags, FillsEveryField) {
  ParsedFlags p = parseFlags(
      {"--image",   "i",       "--build",     "b1",        "-b",    "main",      "--secret", "--no-auto-deploy",
       "--no-wait", "--clear", "--container", "c",         "--at",  "0 2 * * *", "--tz",     "UTC",
       "--overrun", "skip",    "--enable",    "--disable", "--out", "f",         "--json"});
  const globalFlags& f = p.flags;
  EXPECT_TRUE(p.words.empty());
  EXPECT_EQ(f.image, "i");
  EXPECT_EQ(f.build, "b1");
  EXPECT_EQ(f.branch, "main");
  EXPECT_TRUE(f.secret && f.noAutoDeploy && f.noWait && f.clear && f.enable && f.disable && f.json);
  EXPECT_FALSE(f.wait);
  EXPECT_EQ(f.container, "c");
  EXPECT_EQ(f.at, "0 2 * * *");
  EXPECT_EQ(f.timezone, "UTC");
  EXPECT_EQ(f.overrun, "skip");
  EXPECT_EQ(f.out, "f");
  EXPECT_EQ(parseFlags({"--timezone", "Europe/Berlin", "--branch=dev"}).flags.timezone, "Europe/Berlin");
  EXPECT_EQ(parseFlags({"--branch=dev"}).flags.branch, "dev");
}

TEST(ParseFlags, RepeatableValuesKeepOrder) {
  // The closing "--set" has no value and still appends an empty string, so set ends with four
  // entries.
  ParsedFlags p = parseFlags({"install", "--set", "A=1", "t", "--set", "B=2", "--set=C=3", "--ask", "PW", "--set"});
  EXPECT_EQ(p.words, (Words{"install", "t"}));
  EXPECT_EQ(p.flags.set, (std::vector<std::string>{"A=1", "B=2", "C=3", ""}));
  EXPECT_EQ(p.flags.ask, (std::vector<std::string>{"PW"}));
}

TEST(ParseFlags, AtWithoutQuotesTakesOneWord) {
  // Only "0" reaches the option; the other four cron fields fall through to words.
  ParsedFlags p = parseFlags({"schedule", "add", "--at", "0", "2", "*", "*", "*"});
  EXPECT_EQ(p.flags.at, "0");
  EXPECT_EQ(p.words, (Words{"schedule", "add", "2", "*", "*", "*"}));
}

}  // namespace
}  // namespace cli
