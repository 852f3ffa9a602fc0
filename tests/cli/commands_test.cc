#include "cli/command.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace cli {
namespace {

TEST(CommandTable, EveryGroupHasAFallbackAndNoRowIsShadowed) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::set<std::string_view> words, fallbacks;
  for (const Command& c : Commands()) {
    SCOPED_TRACE(std::string(c.word) + " " + std::string(c.sub));
    EXPECT_TRUE(seen.emplace(c.word, c.sub).second) << "a second row for the same words is never reached";
    EXPECT_NE(c.handler, nullptr);
    EXPECT_FALSE(c.usage.empty());
    words.insert(c.word);
    if (c.sub.empty()) fallbacks.insert(c.word);
  }
  // A group without a row of its own would call its known sub-words fine and
  // every other word an unknown command.
  EXPECT_EQ(words, fallbacks);
}

TEST(CommandTable, LookupPrefersASubWordAndFallsBackToTheGroup) {
  struct Case {
    Words words;
    std::string_view word, sub;
    size_t consumed;
  } cases[] = {
      {{"app", "show", "web"}, "app", "show", 2},
      {{"app", "Show", "web"}, "app", "", 1},
      {{"app"}, "app", "", 1},
      {{"org", "use", "acme"}, "org", "use", 2},
      {{"org", "list"}, "org", "", 1},
      {{"apps", "show"}, "apps", "", 1},
      {{"help", "apps"}, "help", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    size_t consumed = 0;
    const Command* found = Lookup(c.words, &consumed);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->word, c.word);
    EXPECT_EQ(found->sub, c.sub);
    EXPECT_EQ(consumed, c.consumed);
  }
  size_t consumed = 0;
  EXPECT_EQ(Lookup({"Apps"}, &consumed), nullptr);
  EXPECT_EQ(Lookup({}, &consumed), nullptr);
}

TEST(ParseOptions, ValueFormsLastWinsAndTheRestStays) {
  constexpr Option kOptions[] = {{"--api-url", true}, {"--clear", false}};
  auto got = parseOptions({"a", "--api-url", "x", "--api-url=y", "--clear", "--clear=1", "b", "--api-url"}, kOptions);
  EXPECT_EQ(got.Get("--api-url"), "y");
  EXPECT_EQ(got.Get("--clear"), "");
  EXPECT_EQ(got.Get("--other"), std::nullopt);
  // A switch given a value is not that switch; a value option at the end is skipped.
  EXPECT_EQ(got.rest, (Words{"a", "--clear=1", "b"}));

  got = parseOptions({"--api-url="}, kOptions);
  EXPECT_EQ(got.Get("--api-url"), "");  // an empty value is still a value
}

}  // namespace
}  // namespace cli
