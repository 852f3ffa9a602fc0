// What the program says about itself: `version` and `completion SHELL`,
// which need no configuration and send nothing.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>

#include "testlib/cli_fixture.h"

namespace {

using testlib::RunOptions;

class Program : public testlib::CLITest {
 protected:
  // Runs with a configuration file that cannot be read and no
  // configuration folder to fall back on, as neither command reads one.
  testlib::RunResult RunAnywhere(const std::vector<std::string>& args,
                                 const std::map<std::string, std::optional<std::string>>& more = {}) {
    testlib::WriteFile(config_, "{not json");
    RunOptions opts{.config = config_, .env = {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}};
    for (const auto& [k, v] : more) opts.env[k] = v;
    return testlib::Run(args, opts);
  }
};

TEST_F(Program, VersionNamesTheBuild) {
  auto r = RunAnywhere({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(tarvolin (\S+) \(([0-9a-f]{12}|unknown), (linux-\w+)\)\n)")))
      << r.out;
  EXPECT_EQ(m[1], TARVOLIN_PROJECT_VERSION);

  // The same three values as a record; --json may stand anywhere.
  for (const auto& args : {std::vector<std::string>{"version", "--json"}, {"--json", "version"}}) {
    auto j = RunAnywhere(args);
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.err, "");
    EXPECT_EQ(j.out, "{\n  \"version\": \"" + m[1].str() + "\",\n  \"commit\": \"" + m[2].str() +
                         "\",\n  \"system\": \"" + m[3].str() + "\"\n}\n");
  }
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(Program, CompletionPrintsThePackagedScripts) {
  const std::string dir = TARVOLIN_PACKAGED_COMPLETIONS;
  const std::pair<std::string, std::string> shells[] = {
      {"bash", "tarvolin.bash"}, {"zsh", "_tarvolin"}, {"fish", "tarvolin.fish"}, {"powershell", "tarvolin.ps1"}};
  for (const auto& [shell, file] : shells) {
    SCOPED_TRACE(shell);
    auto r = RunAnywhere({"completion", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testlib::ReadFile(dir + "/" + file));
  }
  EXPECT_TRUE(api_.Requests().empty());
}

// Extra or missing words are usage errors; the word --version alone stays
// an unknown command, as does -v.
TEST_F(Program, WrongWordsAreUsageErrors) {
  const std::string shells = "error: usage: tarvolin completion bash|zsh|fish|powershell\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"completion"}, shells},
      {{"completion", "tcsh"}, shells},
      {{"completion", "Bash"}, shells},
      {{"completion", "bash", "zsh"}, shells},
      {{"version", "now"}, "error: usage: tarvolin version\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args.back());
    auto r = RunAnywhere(args, {{"TARVOLIN_EXIT_CODES", "detailed"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  for (const std::string word : {"--version", "-v"}) {
    testlib::WriteFile(config_, "{}");
    ExpectFailure(RunAsIs({word}), "error: unknown command \"" + word + "\"; run 'tarvolin help'\n");
  }
}

}  // namespace
