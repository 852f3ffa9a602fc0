#include "cli/command_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"

namespace cli {
namespace {

TEST(CommandTable, EveryGroupHasAFallbackAndNoRowIsShadowed) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::set<std::string_view> words, fallbacks;
  for (const Command& c : Commands()) {
    for (std::string_view word : c.word) {
      // Every spelling of the row's sub-word, or none for the command's own row.
      std::vector<std::string_view> subs(c.sub.begin(), c.sub.end());
      if (subs.empty()) subs.emplace_back();
      for (std::string_view sub : subs) {
        SCOPED_TRACE(std::string(word) + " " + std::string(sub));
        EXPECT_TRUE(seen.emplace(word, sub).second) << "a second row for the same words is never reached";
      }
      words.insert(word);
      if (c.sub.empty()) fallbacks.insert(word);
    }
    EXPECT_NE(c.handler, nullptr);
    EXPECT_FALSE(c.usage.empty());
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
      {{"org", "list"}, "org", "list", 2},
      {{"org", "ls"}, "org", "", 1},
      // Other spellings of a word find the row of the one shown.
      {{"schedule", "remove", "web", "nightly"}, "schedule", "rm", 2},
      {{"ps", "delete", "web"}, "ps", "rm", 2},
      {{"totp", "enable"}, "totp", "setup", 2},
      {{"vpn", "ls"}, "vpn", "list", 2},
      {{"--help", "apps"}, "help", "", 1},
      {{"apps", "show"}, "apps", "", 1},
      {{"help", "apps"}, "help", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    size_t consumed = 0;
    const Command* found = Lookup(c.words, &consumed);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->word.front(), c.word);
    EXPECT_EQ(found->sub.front(), c.sub);
    EXPECT_EQ(consumed, c.consumed);
  }
  size_t consumed = 0;
  EXPECT_EQ(Lookup({"Apps"}, &consumed), nullptr);
  EXPECT_EQ(Lookup({}, &consumed), nullptr);
}

struct Record {
  std::string url = "stored";
  bool clear = false;
  std::vector<std::string> list;
};
constexpr Option<Record> kRecordOptions[] = {
    {{"--api-url", "-u"}, &Record::url},
    {"--clear", &Record::clear},
    {"--add", &Record::list},
};

TEST(TakeOptions, ValueFormsLastWinsAndTheRestStays) {
  Record r;
  auto rest =
      takeOptions({"a", "--api-url", "x", "-u=y", "--clear=1", "b", "--api-url"}, kRecordOptions, r, AtEnd::kKeep);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, (Words{"a", "b"}));
  EXPECT_EQ(r.url, "y");  // a value option at the end without a value is skipped
  EXPECT_TRUE(r.clear);   // a switch is set whatever follows its "="

  struct Case {
    Words words;
    AtEnd at_end;
    std::string url;
    std::vector<std::string> list;
    Words rest;
  } cases[] = {
      {{"--api-url="}, AtEnd::kKeep, "", {}, {}},  // an empty value is still a value
      {{"--api-url"}, AtEnd::kKeep, "stored", {}, {}},
      {{"--api-url"}, AtEnd::kEmpty, "", {}, {}},
      {{"--add", "1", "--add=2=3", "--add"}, AtEnd::kEmpty, "stored", {"1", "2=3", ""}, {}},
      // The next word is the value whatever it looks like.
      {{"--api-url", "--clear", "--api-url", "--"}, AtEnd::kKeep, "--", {}, {}},
      {{"--API-URL=x", "-api-url", "=x", ""}, AtEnd::kKeep, "stored", {}, {"--API-URL=x", "-api-url", "=x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Record got;
    auto rest = takeOptions(c.words, kRecordOptions, got, c.at_end);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(got.url, c.url);
    EXPECT_EQ(got.list, c.list);
    EXPECT_EQ(*rest, c.rest);
  }
}

TEST(TakeOptions, SpellingsAreEveryNameOfEveryRowInOrder) {
  std::vector<std::pair<std::string_view, bool>> got;
  for (const Spelling& o : kSpellingsOf<kRecordOptions>) got.emplace_back(o.text, o.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string_view, bool>>{
                     {"--api-url", true}, {"-u", true}, {"--clear", false}, {"--add", true}}));
}

TEST(SplitNameValue, AtTheFirstEqualsSign) {
  struct Case {
    std::string_view word;
    std::optional<std::pair<std::string_view, std::string_view>> want;
  } cases[] = {
      {"web=2", {{"web", "2"}}}, {"A=b=c", {{"A", "b=c"}}}, {"A=", {{"A", ""}}},
      {"=x", {{"", "x"}}},       {"web", std::nullopt},     {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto got = splitNameValue(c.word);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(std::make_pair(got->name, got->value), *c.want);
    }
  }
}

// A row's own options are what completions offer for it. Each must reach the
// command: a spelling the global scanner also takes would be taken out before
// the command reads its words, and a spelling listed twice would only ever
// fill the first row's member.
TEST(CommandTable, OwnOptionsAreNotGlobalAndAreSpelledOnce) {
  for (const Command& c : Commands()) {
    std::set<std::string_view> spelled;
    for (const Spelling& o : c.options) {
      SCOPED_TRACE(std::string(c.word.front()) + " " + std::string(c.sub.front()) + " " + std::string(o.text));
      EXPECT_TRUE(spelled.insert(o.text).second);
      EXPECT_EQ(parseFlags({std::string(o.text), "v"}).words.size(), 2U) << "taken out by the global scanner";
    }
  }
  std::set<std::string_view> global;
  for (const Spelling& o : globalOptionSpellings()) EXPECT_TRUE(global.insert(o.text).second) << o.text;
}

}  // namespace
}  // namespace cli
