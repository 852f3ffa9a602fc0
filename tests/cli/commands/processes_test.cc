// The option parsers of `containers set` and `scaling`: words in, the
// members they fill or the exact error out.
#include "cli/commands/processes.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/flags.h"

namespace cli {
namespace {

using wire::SetContainerParams;
using wire::SetScalingParams;

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += "[" + w + "]";
  return out;
}

void ExpectSame(const SetContainerParams& got, const SetContainerParams& want) {
  EXPECT_EQ(got.Role, want.Role);
  EXPECT_EQ(got.Command, want.Command);
  EXPECT_EQ(got.Image, "") << "the image is a global option, never the parser's";
  EXPECT_EQ(got.Env, want.Env);
  EXPECT_EQ(got.CPUMillicores, want.CPUMillicores);
  EXPECT_EQ(got.MemoryMiB, want.MemoryMiB);
  EXPECT_EQ(got.Position, want.Position);
}

void ExpectSame(const SetScalingParams& got, const SetScalingParams& want) {
  EXPECT_EQ(got.Mode, want.Mode);
  EXPECT_EQ(got.MinReplicas, want.MinReplicas);
  EXPECT_EQ(got.MaxReplicas, want.MaxReplicas);
  EXPECT_EQ(got.MinSize, want.MinSize);
  EXPECT_EQ(got.MaxSize, want.MaxSize);
  EXPECT_EQ(got.Size, want.Size);
  EXPECT_EQ(got.TargetPercent, want.TargetPercent);
  EXPECT_EQ(got.LeadSeconds, want.LeadSeconds);
}

template <class Params>
struct Case {
  std::vector<std::string> words;
  Params want = {};
  std::string err = {};  // when not empty, the parse fails with exactly this
};

template <class Params, class Parse>
void RunCases(const std::vector<Case<Params>>& cases, Parse parse) {
  for (const auto& c : cases) {
    SCOPED_TRACE(joinWords(c.words));
    auto got = parse(c.words);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ExpectSame(*got, c.want);
  }
}

TEST(ParseContainerFlags, ValueFormsUnitsAndWhereTheCommandStarts) {
  const std::vector<Case<SetContainerParams>> cases = {
      {{"--role", "init", "--", "rake", "db:migrate"}, {.Role = "init", .Command = {"rake", "db:migrate"}}},
      // Both value forms; the command may start without a `--`.
      {{"--role=sidecar", "--cpu", "250m", "--memory=512", "--position", "2", "nginx", "-g"},
       {.Role = "sidecar", .Command = {"nginx", "-g"}, .CPUMillicores = 250, .MemoryMiB = 512, .Position = 2}},
      {{"--cpu=250m"}, {.CPUMillicores = 250}},
      {{"--cpu", "250"}, {.CPUMillicores = 250}},
      {{"--mem", "512"}, {.MemoryMiB = 512}},
      // A zero is given, not left out.
      {{"--cpu", "0", "--position=0"}, {.CPUMillicores = 0, .Position = 0}},
      {{"--cpu", "-250m", "--memory", "+64"}, {.CPUMillicores = -250, .MemoryMiB = 64}},
      // The last of a repeated option wins; --env adds entries, a later one for the same name wins.
      {{"--role", "init", "--role", "sidecar", "--mem", "1", "--memory", "2"}, {.Role = "sidecar", .MemoryMiB = 2}},
      {{"--env", "A=b=c", "--env=B=", "--env", "C=1", "--env", "C=2"}, {.Env = {{"A", "b=c"}, {"B", ""}, {"C", "2"}}}},
      {{"--env=A=1"}, {.Env = {{"A", "1"}}}},
      // A value is the next word whatever it looks like.
      {{"--role", "--cpu"}, {.Role = "--cpu"}},
      {{"--role", "--", "ls"}, {.Role = "--", .Command = {"ls"}}},
      {{"--role="}, {}},
      // Anything not starting with "--" ends the options.
      {{"-x", "--role", "init"}, {.Command = {"-x", "--role", "init"}}},
      {{"--role", "init", "-", "a"}, {.Role = "init", .Command = {"-", "a"}}},
      {{"--role", "init", ""}, {.Role = "init", .Command = {""}}},
      {{"--", "--role", "init"}, {.Command = {"--role", "init"}}},
      {{"--", "--"}, {.Command = {"--"}}},
      {{}, {}},
  };
  RunCases(cases, parseContainerFlags);
}

TEST(ParseContainerFlags, ErrorsNameTheValueInFull) {
  const std::vector<Case<SetContainerParams>> cases = {
      {{"--cpu", "250mm"}, {}, R"("250mm" is not a number of millicores)"},
      {{"--cpu=m"}, {}, R"("m" is not a number of millicores)"},
      {{"--cpu", " 250"}, {}, R"(" 250" is not a number of millicores)"},
      {{"--cpu", "99999999999999999999"}, {}, R"("99999999999999999999" is not a number of millicores)"},
      {{"--memory", "512Mi"}, {}, R"("512Mi" is not a number of MiB)"},
      {{"--mem", "512m"}, {}, R"("512m" is not a number of MiB)"},
      {{"--memory", "+-5"}, {}, R"("+-5" is not a number of MiB)"},
      {{"--position", "first"}, {}, R"("first" is not a position in the sequence)"},
      {{"--position="}, {}, R"("" is not a position in the sequence)"},
      {{"--env", "FOO"}, {}, R"(--env takes NAME=VALUE, got "FOO")"},
      {{"--verbose", "1"}, {}, R"(unknown flag "--verbose")"},
      {{"--Role", "init"}, {}, R"(unknown flag "--Role")"},
      {{"--image", "x"}, {}, R"(unknown flag "--image")"},
      {{"--=x"}, {}, R"(unknown flag "--")"},
      // Without "=" the value is read before the name is looked up.
      {{"--role"}, {}, "--role needs a value"},
      {{"--role", "init", "--verbose"}, {}, "--verbose needs a value"},
      // The first bad option stops the parse.
      {{"--cpu", "x", "--verbose", "1"}, {}, R"("x" is not a number of millicores)"},
  };
  RunCases(cases, parseContainerFlags);
}

TEST(ParseScalingFlags, PairsUnitsAndRepeats) {
  const std::vector<Case<SetScalingParams>> cases = {
      {{"--mode", "sondrel", "--min", "1", "--max", "10", "--min-size", "xs", "--max-size", "xl", "--size", "m",
        "--target", "70%", "--lead", "30s"},
       {.Mode = "sondrel",
        .MinReplicas = 1,
        .MaxReplicas = 10,
        .MinSize = "xs",
        .MaxSize = "xl",
        .Size = "m",
        .TargetPercent = 70,
        .LeadSeconds = 30}},
      // Only what is given is set; a zero is given.
      {{"--target", "70", "--lead", "30", "--mode", "cpu"}, {.Mode = "cpu", .TargetPercent = 70, .LeadSeconds = 30}},
      {{"--mode", "manual", "--min", "0"}, {.Mode = "manual", .MinReplicas = 0}},
      {{"--mode", "cpu", "--min", "-1", "--max", "+3"}, {.Mode = "cpu", .MinReplicas = -1, .MaxReplicas = 3}},
      {{"--mode", "cpu", "--mode", "manual", "--size", "s", "--size", "l"}, {.Mode = "manual", .Size = "l"}},
      // A value is the next word whatever it looks like.
      {{"--mode", "--min"}, {.Mode = "--min"}},
      {{"--mode", "cpu", "--size", "--max"}, {.Mode = "cpu", .Size = "--max"}},
  };
  RunCases(cases, parseScalingFlags);
}

TEST(ParseScalingFlags, ErrorsInOrder) {
  const std::vector<Case<SetScalingParams>> cases = {
      {{"--min", "1"}, {}, "--mode is required when changing scaling"},
      // The mode is asked for after the whole list, so a bad pair comes first...
      {{"--min", "x", "--mode", "cpu"}, {}, R"("x" is not a number of replicas)"},
      {{"--mode", "cpu", "--max", "1.5"}, {}, R"("1.5" is not a number of replicas)"},
      {{"--verbose", "1", "--mode", "cpu"}, {}, R"(unknown flag "--verbose")"},
      // ...and so does a missing value, given or not.
      {{"--min", "1", "--max"}, {}, "--max needs a value"},
      {{"sondrel"}, {}, "sondrel needs a value"},
      {{"--mode", ""}, {}, "--mode needs a value"},
      {{"--mode", "cpu", "--size", ""}, {}, "--size needs a value"},
      // There is no "=" form: such a word is an option name of its own.
      {{"--mode=cpu"}, {}, "--mode=cpu needs a value"},
      {{"--mode=cpu", "x"}, {}, R"(unknown flag "--mode=cpu")"},
      {{"--mode", "cpu", "--target", "70%%"}, {}, R"("70%%" is not a percentage)"},
      {{"--mode", "cpu", "--target", "%"}, {}, R"("%" is not a percentage)"},
      {{"--mode", "cpu", "--target", "70s"}, {}, R"("70s" is not a percentage)"},
      {{"--mode", "cpu", "--lead", "30ss"}, {}, R"("30ss" is not a number of seconds)"},
      {{"--mode", "cpu", "--lead", "1m"}, {}, R"("1m" is not a number of seconds)"},
  };
  RunCases(cases, parseScalingFlags);
}

// The options the command table lists for completions are exactly what the
// commands read: every spelling of the row is known to the command's parser,
// and every value it can refuse has an error that names the value.
TEST(ProcessOptions, TheTableListsWhatTheParsersRead) {
  auto options = [](std::string_view word, std::string_view sub) {
    size_t consumed = 0;
    const Command* c = Lookup({std::string(word), std::string(sub)}, &consumed);
    return c == nullptr ? std::span<const Spelling>() : c->options;
  };
  std::span<const Spelling> container = options("containers", "set");
  ASSERT_FALSE(container.empty());
  for (const Spelling& o : container) {
    SCOPED_TRACE(o.text);
    EXPECT_TRUE(o.value);
    auto got = parseContainerFlags(std::vector<std::string>{std::string(o.text), "1"});
    if (!got) {
      EXPECT_EQ(got.error().Message().find("unknown flag"), std::string::npos) << got.error().Message();
    }
  }
  std::span<const Spelling> scaling = options("scaling", "web");
  ASSERT_FALSE(scaling.empty());
  for (const Spelling& o : scaling) {
    SCOPED_TRACE(o.text);
    EXPECT_TRUE(o.value);
    auto got = parseScalingFlags(std::vector<std::string>{std::string(o.text), "1", "--mode", "cpu"});
    EXPECT_TRUE(got.has_value()) << got.error().Message();
  }
  auto refusalsNameTheValue = [](const auto& table) {
    for (const auto& o : table) {
      SCOPED_TRACE(o.names.front());
      if (!o.alwaysReads()) {
        EXPECT_NE(o.bad.find("%q"), std::string_view::npos);
      }
    }
  };
  refusalsNameTheValue(kContainerSetOptions);
  refusalsNameTheValue(kScalingOptions);
}

}  // namespace
}  // namespace cli
