// What `__complete` offers where, read from the command table's usages, and
// which names it lets through to a command line.
#include "cli/complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

TEST(SlotFor, ReadsTheUsageOfTheRow) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::string app = "";
    std::string prefix = "";
    std::vector<std::string> choices = {};
  } cases[] = {
      {{"logs", "w"}, Kind::kApps, "", "w"},
      {{"app", "show", ""}, Kind::kApps},
      {{"app", "create", ""}, Kind::kNone},  // a new name
      {{"app", ""}, Kind::kNone},            // the sub-words are the scripts'
      {{"ps", ""}, Kind::kApps},             // ps APP lists
      {{"ps", "web", ""}, Kind::kNone},
      {{"ps", "rm", "web", "w"}, Kind::kProcesses, "web", "w"},
      {{"ps", "set", "web", ""}, Kind::kProcesses, "web"},
      {{"containers", "rm", "web", ""}, Kind::kContainers, "web"},
      {{"containers", "set", "web", "side", "--role", ""}, Kind::kChoices, "", "", {"init", "sidecar"}},
      {{"containers", "set", "web", "--role", "init", ""}, Kind::kContainers, "web"},
      {{"schedule", "run", "--org", "acme", "web", "n"}, Kind::kSchedules, "web", "n"},
      {{"schedule", "pause", "web", ""}, Kind::kSchedules, "web"},
      {{"schedule", "add", "web", ""}, Kind::kNone},  // a new schedule
      {{"schedule", "add", ""}, Kind::kApps},
      {{"schedule", ""}, Kind::kNone},
      {{"org", "use", ""}, Kind::kOrgs},
      {{"vpn", "rm", ""}, Kind::kDevices},
      {{"vpn", "add", ""}, Kind::kNone},
      {{"install", ""}, Kind::kTemplates},
      {{"install", "pg", ""}, Kind::kNone},
      {{"access", "web", "t"}, Kind::kChoices, "", "t", {"public", "team", "private"}},
      // Bare choices of a command without sub-words are its words to offer.
      {{"completion", "p"}, Kind::kChoices, "", "p", {"bash", "zsh", "fish", "powershell"}},
      {{"completion", "bash", ""}, Kind::kNone},
      {{"scaling", "web", "--min-size", "x"}, Kind::kSizes, "", "x"},
      {{"scaling", "web", "--max-size=x"}, Kind::kSizes, "", "x"},
      {{"scaling", "web", "--mode", ""}, Kind::kChoices, "", "", {"manual", "cpu", "sondrel"}},
      {{"scaling", "web", "--min", ""}, Kind::kNone},
      {{"run", "web", ""}, Kind::kNone},  // the command's own words
      {{"run", ""}, Kind::kApps},
      {{"release-command", ""}, Kind::kApps},
      {{"env", "set", "web", ""}, Kind::kNone},
      {{"env", "import", ""}, Kind::kApps},
      {{"task", "watch", ""}, Kind::kApps},
      {{"task", "show", "web", ""}, Kind::kNone},  // an id, not offered
      {{"watch", "build", ""}, Kind::kApps},
      {{"watch", ""}, Kind::kNone},
      {{"--org", ""}, Kind::kOrgs},
      {{"apps", "-o", "a"}, Kind::kOrgs, "", "a"},
      {{"apps", "--org=a"}, Kind::kOrgs, "", "a"},
      {{"logs", "web", "--container", "s"}, Kind::kContainers, "web", "s"},
      {{"logs", "--container", ""}, Kind::kNone},  // no app yet
      {{"logs", "web", "--json", ""}, Kind::kNone},
      {{"logs", "--"}, Kind::kNone},
      {{"attach-node", "--token", ""}, Kind::kNone},
      {{"nonsense", ""}, Kind::kNone},
      {{""}, Kind::kNone},
      {{}, Kind::kNone},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& w : c.words) trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    Slot s = SlotFor(c.words);
    EXPECT_EQ(s.kind, c.kind);
    if (c.kind == Kind::kNone) continue;
    EXPECT_EQ(s.app, c.app);
    EXPECT_EQ(s.prefix, c.prefix);
    EXPECT_EQ(s.choices, c.choices);
  }
}

// A name the server sent goes onto the command line as it is: one that a
// shell would read as more than a word is never offered.
TEST(Offered, ByPrefixOnceAndOnlyPlainNames) {
  std::vector<std::string> names = {"web",  "worker",     "web",   "café", "a b", "x;rm -rf ~", "$(id)",  "w\x1b[2J",
                                    "w\nx", "team/web-2", "w`id`", "",     "w'q", "w\"q",       "w$HOME", "w$"};
  EXPECT_EQ(Offered(names, "w"), (std::vector<std::string>{"web", "worker"}));
  EXPECT_EQ(Offered(names, ""), (std::vector<std::string>{"web", "worker", "café", "team/web-2"}));

  // Nor one that a shell would take for an option, or that a table would
  // show escaped: a C1 control (raw CSI), a format character, a separator,
  // a byte that is not UTF-8. A "-" inside a name is plain.
  std::vector<std::string> hostile = {"--api-url=http://evil.example:1/",
                                      "-x",
                                      "w\u009b2J",
                                      "w\xc2\x85",
                                      "bidi\u202etxt",
                                      "zero\u200bwidth",
                                      "w\ufeff",
                                      "w\u2028",
                                      "w\xff",
                                      "w-1"};
  EXPECT_EQ(Offered(hostile, ""), (std::vector<std::string>{"w-1"}));
  EXPECT_EQ(Offered(hostile, "-"), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace cli
