#include "node/flag_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "node/attach_node.h"
#include "testlib/run.h"

namespace nodeagent {
namespace {

// Collects what is written to a FILE*.
using testlib::Captured;

// The attach-node flag set over plain variables.
struct Flags {
  FlagSet set{"attach-node"};
  std::string token, api, state_dir;
  int64_t cpu = 0, memory = 0, storage = 0;
  Flags() {
    set.String(&token, "token", "", "the token");
    set.String(&api, "api", "", "the URL");
    set.Int(&cpu, "cpu", 0, "millicores");
    set.Int(&memory, "memory", 0, "MiB");
    set.Int(&storage, "storage", 0, "GiB");
    set.String(&state_dir, "state-dir", "/var/lib/x", "keys");
    set.usage_header = "USAGE\n";
  }
};

TEST(FlagSet, FailuresPrintTheMessageThenTheUsage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case kCases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"--token", "t", "--Token", "u"}, "flag provided but not defined: -Token"},
      {{"--token"}, "flag needs an argument: -token"},
      {{"-cpu", "1", "-memory"}, "flag needs an argument: -memory"},
      {{"--cpu", "abc"}, "invalid value \"abc\" for flag -cpu: parse error"},
      {{"--cpu=1.5"}, "invalid value \"1.5\" for flag -cpu: parse error"},
      {{"--cpu="}, "invalid value \"\" for flag -cpu: parse error"},
      {{"--memory", "08"}, "invalid value \"08\" for flag -memory: parse error"},
      {{"--memory", "tab\there"}, "invalid value \"tab\\there\" for flag -memory: parse error"},
      {{"-cpu=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -cpu: value out of range"},
      {{"---cpu", "1"}, "bad flag syntax: ---cpu"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Flags f;
    Captured err;
    auto r = f.set.Parse(c.words, err.file());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(err.Text(), std::string(c.message) + "\nUSAGE\n" + f.set.Defaults());
  }
}

TEST(FlagSet, HelpPrintsOnlyTheUsage) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"--help"},
                                             {"-help=yes"},
                                             {"--token", "t", "--h"},
                                             // After the first word that is no flag, too: the command never
                                             // runs for a request for help.
                                             {"--token", "t", "web", "--help"},
                                             {"web", "x", "-h", "--"}}) {
    SCOPED_TRACE(words.back());
    Flags f;
    Captured err;
    auto r = f.set.Parse(words, err.file());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "flag: help requested");
    EXPECT_EQ(err.Text(), "USAGE\n" + f.set.Defaults());
  }
}

TEST(FlagSet, ValuesDashesAndWhereParsingStops) {
  Flags f;
  Captured err;
  ASSERT_TRUE(f.set.Parse({"-token", "--api", "--cpu=0x10", "-memory", "017", "--storage", "-1", "--token=last",
                           "web", "--cpu", "5"},
                          err.file()));
  EXPECT_EQ(f.token, "last");  // the last occurrence wins
  EXPECT_EQ(f.api, "");  // "--api" was the value of -token
  EXPECT_EQ(f.cpu, 16);  // flags after the first other word are not parsed
  EXPECT_EQ(f.memory, 15);
  EXPECT_EQ(f.storage, -1);
  EXPECT_EQ(f.state_dir, "/var/lib/x");
  EXPECT_EQ(f.set.Args(), (std::vector<std::string>{"web", "--cpu", "5"}));
  EXPECT_EQ(err.Text(), "");

  Flags g;
  ASSERT_TRUE(g.set.Parse({"--cpu", "1", "--", "--memory", "2", "--help"}, err.file()));
  EXPECT_EQ(g.memory, 0);
  EXPECT_EQ(g.set.Args(), (std::vector<std::string>{"--memory", "2", "--help"}));
  // After "--" a help word is a word like any other.
  Flags k;
  ASSERT_TRUE(k.set.Parse({"web", "--", "-h"}, err.file()));
  EXPECT_EQ(k.set.Args(), (std::vector<std::string>{"web", "--", "-h"}));

  Flags h;
  ASSERT_TRUE(h.set.Parse({"-", "--cpu", "1"}, err.file()));
  EXPECT_EQ(h.cpu, 0);
  EXPECT_EQ(h.set.Args(), (std::vector<std::string>{"-", "--cpu", "1"}));

  Flags e;
  ASSERT_TRUE(e.set.Parse({"--api=", "--state-dir=a=b"}, err.file()));
  EXPECT_EQ(e.api, "");
  EXPECT_EQ(e.state_dir, "a=b");
}

TEST(FlagSet, IntegerForms) {
  struct Case {
    const char* text;
    int64_t want;
    const char* error;  // null when it parses
  };
  constexpr Case kCases[] = {
      {"0", 0, nullptr},
      {"4000", 4000, nullptr},
      {"+5", 5, nullptr},
      {"-12", -12, nullptr},
      {"0x1F", 31, nullptr},
      {"0Xff", 255, nullptr},
      {"0o17", 15, nullptr},
      {"017", 15, nullptr},
      {"-017", -15, nullptr},
      {"0b101", 5, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_1f", 31, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0xffffffffffffffffff", 0, "value out of range"},
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"12a", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1e3", 0, "parse error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = parseFlagInt(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(AttachNodeUsage, IntroductionAndFlagListing) {
  const std::string want =
      "tarvolin attach-node — attach this machine to a Tarvolin installation.\n"
      "\n"
      "Run this on the machine being attached, with a token minted by the organisation\n"
      "that will own it.\n"
      "\n"
      "  tarvolin attach-node \\\n"
      "      --token tvn_enr_7Hq2... --api https://tarvolin.example.com \\\n"
      "      --address 10.0.0.11 --cpu 4000 --memory 8192 --storage 100\n"
      "\n"
      "The capacity numbers are what the platform may use, not what the machine has.\n"
      "They are declared because those are different numbers and the second one is your\n"
      "decision.\n"
      "\n"
      "Flags:\n"
      "  -address string\n"
      "    \twhere this host is reached (required)\n"
      "  -api string\n"
      "    \tthe control plane's API base URL (required)\n"
      "  -cpu int\n"
      "    \tmillicores the platform may use (required)\n"
      "  -max-workloads int\n"
      "    \tcap on workloads placed here; 0 means the default of 100\n"
      "  -memory int\n"
      "    \tMiB the platform may use (required)\n"
      "  -name string\n"
      "    \twhat to call this host (defaults to its hostname)\n"
      "  -state-dir string\n"
      "    \twhere this host's keys live (default \"/var/lib/tarvolin/node\")\n"
      "  -storage int\n"
      "    \tGiB the platform may use\n"
      "  -token string\n"
      "    \tthe one-time enrollment token (required)\n";
  EXPECT_EQ(attachNodeUsage(), want);
}

}  // namespace
}  // namespace nodeagent
