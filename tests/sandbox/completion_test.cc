// Completion of the names the server knows, in real bash, zsh and fish: the
// generated scripts, the real binary on PATH asked with `__complete`, and
// the sandbox answering it; then the cache those answers leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "fixture.h"

namespace sandbox {
namespace {

using Set = std::set<std::string>;

class Completion : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_EQ(symlink(TARVOLIN_BINARY, bin_.File("tarvolin").c_str()), 0);
    testlib::WriteFile(scripts_.File("tarvolin.bash"), cli::BashCompletion());
    testlib::WriteFile(scripts_.File("_tarvolin"), cli::ZshCompletion());
    testlib::WriteFile(scripts_.File("tarvolin.fish"), cli::FishCompletion());
    SignIn();
    Ok({"app", "create", "web"});
    Ok({"app", "create", "worker"});
    Ok({"schedule", "add", "web", "nightly", "--at", "@daily", "--", "rake", "cleanup"});
  }

  // Runs `code` with `shell`, the binary first on PATH and this test's
  // configuration and cache; the lines it printed (testlib::CommandLines).
  Set Shell(const std::string& shell, const std::string& code) {
    testlib::WriteFile(scripts_.File("driver"), code);
    return testlib::CommandLines(
        "env -u TARVOLIN_TOKEN -u TARVOLIN_API_URL -u TARVOLIN_ORG -u TARVOLIN_PROFILE PATH='" + bin_.path() +
        "':\"$PATH\" HOME='" + dir_.path() + "' TARVOLIN_CONFIG='" + config_ + "' XDG_CACHE_HOME='" + Cache() + "' " +
        shell + " '" + scripts_.File("driver") + "' 2>&1");
  }

  Set Bash(const std::vector<std::string>& words) {
    std::string list;
    for (const std::string& w : words) list += " '" + w + "'";
    return Shell("bash --norc --noprofile", "source '" + scripts_.File("tarvolin.bash") + "'\nCOMP_WORDS=(" + list +
                                                ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                                                "\n_tarvolin\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
  }

  // zsh's completion system is stood in for by functions that print what
  // they are given to offer.
  Set Zsh(const std::vector<std::string>& words) {
    std::string list;
    for (const std::string& w : words) list += " '" + w + "'";
    return Shell("zsh -f",
                 "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\" }\n"
                 "_describe() { local -a items; items=(\"${(@P)4}\"); print -rl -- \"${items[@]%%:*}\" }\n"
                 "compset() { : }\ncompdef() { : }\n"
                 "source '" +
                     scripts_.File("_tarvolin") + "'\nwords=(" + list + ")\nCURRENT=" + std::to_string(words.size()) +
                     "\n_tarvolin\n");
  }

  Set Fish(const std::string& line) {
    return Shell("fish --no-config", "source '" + scripts_.File("tarvolin.fish") + "'\ncomplete -C '" + line + "'\n");
  }

  static bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string Cache() const { return dir_.File("cache"); }

  testlib::TempDir bin_;
  testlib::TempDir scripts_;
};

TEST_F(Completion, EachShellOffersWhatTheServerKnows) {
  EXPECT_EQ(Bash({"tarvolin", "logs", "w"}), (Set{"web", "worker"}));
  EXPECT_EQ(Bash({"tarvolin", "schedule", "run", "web", ""}), Set{"nightly"});
  EXPECT_EQ(Bash({"tarvolin", "--org", ""}), (Set{"acme", "dana"}));
  EXPECT_EQ(Bash({"tarvolin", "ps", "w"}), (Set{"web", "worker"}));  // the app ps lists
  EXPECT_EQ(Bash({"tarvolin", "access", "web", "p"}), (Set{"public", "private"}));
  EXPECT_EQ(Bash({"tarvolin", "app", "create", ""}), Set{});  // a new name

  if (Installed("zsh")) {
    EXPECT_EQ(Zsh({"tarvolin", "app", "show", ""}), (Set{"web", "worker"}));
    EXPECT_EQ(Zsh({"tarvolin", "ps", "rm", "web", ""}), Set{"web"});
    EXPECT_EQ(Zsh({"tarvolin", "org", "use", ""}), (Set{"acme", "dana"}));
  }
  if (Installed("fish")) {
    EXPECT_EQ(Fish("tarvolin logs "), (Set{"web", "worker"}));
    EXPECT_EQ(Fish("tarvolin -o acme schedule pause web "), Set{"nightly"});
    EXPECT_EQ(Fish("tarvolin org use d"), Set{"dana"});
  }
}

// Answers are kept for a minute in files of the user's alone that hold no
// token; a sandbox that is gone is not asked, and a failure is no answer,
// never an error.
TEST_F(Completion, AnswersAreCachedWithoutTheToken) {
  EXPECT_EQ(Bash({"tarvolin", "logs", ""}), (Set{"web", "worker"}));
  auto files = testlib::ListDir(Cache() + "/tarvolin");
  ASSERT_EQ(files.size(), 1u);
  const std::string file = Cache() + "/tarvolin/" + *files.begin();
  EXPECT_EQ(testlib::FileMode(file), 0600u);
  EXPECT_EQ(testlib::ReadFile(file).find(Token()), std::string::npos);
  EXPECT_EQ(file.find(Token()), std::string::npos);
  std::string config = testlib::ReadFile(config_);

  server_->Stop();
  EXPECT_EQ(Bash({"tarvolin", "logs", ""}), (Set{"web", "worker"}));  // from the cache
  testlib::RunResult r = testlib::Run({"__complete", "schedule", "run", "web", ""},
                                      {.config = config_, .env = {{"XDG_CACHE_HOME", Cache()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testlib::ReadFile(config_), config) << "the configuration was written";
}

// The environment's URL, token and organisation count as for any command:
// no configuration file is needed, and each organisation has its own answers.
TEST_F(Completion, TheEnvironmentsSettingsCount) {
  Ok({"app", "create", "solo", "--org", "dana"});
  for (const auto& [org, want] : {std::pair<std::string, std::string>{"dana", "solo\n"}, {"acme", "web\nworker\n"}}) {
    SCOPED_TRACE(org);
    testlib::RunResult r = testlib::Run({"__complete", "logs", ""}, {.config = dir_.File("absent.json"),
                                                                     .env = {{"TARVOLIN_API_URL", URL()},
                                                                             {"TARVOLIN_TOKEN", Token()},
                                                                             {"TARVOLIN_ORG", org},
                                                                             {"XDG_CACHE_HOME", Cache()}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
  }
  EXPECT_FALSE(testlib::FileExists(dir_.File("absent.json")));
  EXPECT_EQ(testlib::ListDir(Cache() + "/tarvolin").size(), 2u);
}

}  // namespace
}  // namespace sandbox
