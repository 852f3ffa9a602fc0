#include "cli/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "testlib/run.h"

namespace cli {
namespace {

using Set = std::set<std::string>;

// The words in single quotes, for a bash or zsh array.
std::string quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += " '";
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
  }
  return out;
}

// Runs `program` (an interpreter and its options) over a file holding
// `code`, in `dir`; the lines it printed, as testlib::CommandLines gives them.
Set run(const std::string& program, const std::string& code, const testlib::TempDir& dir) {
  testlib::TempDir scratch;
  testlib::WriteFile(scratch.File("driver"), code);
  return testlib::CommandLines("cd '" + dir.path() + "' && " + program + " '" + scratch.File("driver") + "' 2>&1");
}

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The scripts in a folder of their own, and a working folder for value
// completion that holds one file and one directory.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testlib::WriteFile(scripts_.File("tarvolin.bash"), BashCompletion());
    testlib::WriteFile(scripts_.File("_tarvolin"), ZshCompletion());
    testlib::WriteFile(scripts_.File("tarvolin.fish"), FishCompletion());
    testlib::WriteFile(dir_.File("dev.conf"), "");
    ASSERT_EQ(std::system(("mkdir '" + dir_.File("keys") + "'").c_str()), 0);
  }
  // The lines that source one of the scripts, with the program itself stood
  // in for by a function: silent, or with `echo_` one that answers
  // `__complete` with "(names W1|W2|...)", the words it was given.
  std::string source(const std::string& name) const {
    std::string stub;
    if (name.ends_with(".fish")) {
      stub = echo_ ? "function tarvolin; test \"$argv[1]\" = __complete; or return\n"
                     "  printf '%s\\n' \"(names \"(string join '|' -- $argv[2..-1])\")\"; end\n"
                   : "function tarvolin; end\n";
    } else {
      stub = echo_ ? "tarvolin() { [[ $1 == __complete ]] || return; shift; local IFS='|'; "
                     "printf '%s\\n' \"(names $*)\"; }\n"
                   : "tarvolin() { :; }\n";
    }
    return stub + "source '" + scripts_.File(name) + "'\n";
  }

  // What bash offers for the words, the last one being the word at the cursor.
  Set bashOffers(const std::vector<std::string>& words) const {
    std::string code = source("tarvolin.bash") + "COMP_WORDS=(" + quoted(words) +
                       ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                       "\n_tarvolin\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return run("bash --norc --noprofile", code, dir_);
  }

  testlib::TempDir scripts_;
  testlib::TempDir dir_;
  bool echo_ = false;
};

Set commandWords() {
  Set words;
  for (const Command& c : Commands()) {
    for (std::string_view word : c.word) {
      if (!word.starts_with('-')) words.emplace(word);
    }
  }
  return words;
}

TEST_F(CompletionTest, BashOffersEveryCommandWordAndEverySubWordOfTheTable) {
  EXPECT_EQ(bashOffers({"tarvolin", ""}), commandWords());

  // One shell asks for the sub-words of every command word.
  std::string code = source("tarvolin.bash");
  for (const std::string& word : commandWords()) {
    code += "COMP_WORDS=(tarvolin '" + word + "' ''); COMP_CWORD=2; _tarvolin\n";
    code += "printf '" + word + " %s\\n' \"${COMPREPLY[@]}\"\n";
  }
  Set offered = run("bash --norc --noprofile", code, dir_);
  for (const Command& c : Commands()) {
    for (std::string_view sub : c.sub) {
      std::string pair = std::string(c.word.front()) + " " + std::string(sub);
      EXPECT_TRUE(offered.contains(pair)) << pair;
    }
  }
}

TEST_F(CompletionTest, Bash) {
  struct Case {
    std::vector<std::string> words;
    Set want;
  } cases[] = {
      {{"tarvolin", "ap"}, {"app", "apps"}},
      {{"tarvolin", "app", ""}, {"create", "show", "delete", "start", "stop", "restart"}},
      // Global options and their values are passed over wherever they stand.
      {{"tarvolin", "--org", "acme", "ap"}, {"app", "apps"}},
      {{"tarvolin", "-o", "acme", "--json", "app", "st"}, {"start", "stop"}},
      {{"tarvolin", "--org", "--json", "ap"}, {"app", "apps"}},
      // A sub-word that only the usage names.
      {{"tarvolin", "org", ""}, {"list", "use"}},
      // Only the second word is a sub-word.
      {{"tarvolin", "app", "show", ""}, {}},
      {{"tarvolin", "--js"}, {"--json"}},
      {{"tarvolin", "--he"}, {"--help"}},
      {{"tarvolin", "app", "show", "web", "--o"}, {"--org", "--out", "--overrun"}},
      // A row's own options, beside the global ones.
      {{"tarvolin", "login", "--ap"}, {"--api-url"}},
      {{"tarvolin", "scaling", "web", "--min"}, {"--min", "--min-size"}},
      {{"tarvolin", "containers", "set", "web", "side", "--ro"}, {"--role"}},
      {{"tarvolin", "containers", "web", "--ro"}, {}},
      // attach-node takes its own flags and no global option.
      {{"tarvolin", "attach-node", "--st"}, {"--state-dir", "--storage"}},
      {{"tarvolin", "attach-node", "--o"}, {}},
      {{"tarvolin", "attach-node", "--token", "t", "--m"}, {"--max-workloads", "--memory"}},
      // Values: nothing for most, files for --out, directories for --state-dir.
      {{"tarvolin", "login", "--api-url", ""}, {}},
      {{"tarvolin", "-o", ""}, {}},
      {{"tarvolin", "--org", "--o"}, {}},
      {{"tarvolin", "vpn", "add", "laptop", "--out", "d"}, {"dev.conf"}},
      {{"tarvolin", "vpn", "add", "laptop", "--out", "=", "d"}, {"dev.conf"}},
      {{"tarvolin", "--out", ""}, {"dev.conf", "keys"}},
      {{"tarvolin", "attach-node", "--state-dir", ""}, {"keys"}},
      {{"tarvolin", "attach-node", "-state-dir", "k"}, {"keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.words));
    EXPECT_EQ(bashOffers(c.words), c.want);
  }
}

// After the command word, and for the value of an option that is not a
// file, the scripts ask the program with every word after its name, the one
// under the cursor last; before it, and for options, they do not.
TEST_F(CompletionTest, BashAsksTheProgramForNames) {
  echo_ = true;
  struct Case {
    std::vector<std::string> words;
    Set want;
  } cases[] = {
      {{"tarvolin", "logs", "w"}, {"(names logs|w)"}},
      {{"tarvolin", "-o", "acme", "schedule", "run", "web", ""}, {"(names -o|acme|schedule|run|web|)"}},
      {{"tarvolin", "ps", ""}, {"set", "rm", "remove", "delete", "(names ps|)"}},
      {{"tarvolin", "logs", "web", "--container", ""}, {"(names logs|web|--container|)"}},
      {{"tarvolin", "--org", ""}, {"(names --org|)"}},
      {{"tarvolin", "scaling", "web", "--min-size=x"}, {"(names scaling|web|--min-size=x)"}},
      {{"tarvolin", "scaling", "web", "--min-size", "=", "x"}, {"(names scaling|web|--min-size=x)"}},
      {{"tarvolin", ""}, commandWords()},
      {{"tarvolin", "logs", "--c"}, {"--clear", "--container"}},
      {{"tarvolin", "vpn", "add", "laptop", "--out", "d"}, {"dev.conf"}},
      {{"tarvolin", "attach-node", "--state-dir", ""}, {"keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.words));
    EXPECT_EQ(bashOffers(c.words), c.want);
  }
}

TEST_F(CompletionTest, Zsh) {
  if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  EXPECT_EQ(run("zsh -n", ZshCompletion(), dir_), Set{});
  // The completion system's functions are stood in for: each prints what it
  // was given to offer, unfiltered by what the word holds so far.
  const std::string stubs =
      "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\" }\n"
      "_describe() { local -a items; items=(\"${(@P)4}\"); print -rl -- \"${items[@]%%:*}\" }\n"
      "_files() { print -r -- \"(files $*)\" }\n"
      "compset() { : }\n"
      "compdef() { : }\n" +
      source("_tarvolin");
  struct Case {
    std::vector<std::string> words;
    Set want;
  } cases[] = {
      {{"tarvolin", "--org", "acme", "app", ""}, {"create", "show", "delete", "start", "stop", "restart"}},
      {{"tarvolin", "org", ""}, {"list", "use"}},
      {{"tarvolin", "app", "show", ""}, {}},
      {{"tarvolin", "login", "--api-url", ""}, {}},
      {{"tarvolin", "vpn", "add", "laptop", "--out", ""}, {"(files )"}},
      {{"tarvolin", "vpn", "add", "laptop", "--out=d"}, {"(files )"}},
      {{"tarvolin", "attach-node", "--state-dir", ""}, {"(files -/)"}},
      {{"tarvolin", "attach-node", "--token", "t", "--"},
       {"--token", "--api", "--name", "--address", "--cpu", "--memory", "--storage", "--max-workloads", "--state-dir",
        "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.words));
    std::string code =
        stubs + "words=(" + quoted(c.words) + ")\nCURRENT=" + std::to_string(c.words.size()) + "\n_tarvolin\n";
    EXPECT_EQ(run("zsh -f", code, dir_), c.want);
  }
  std::string code = stubs + "words=(tarvolin '')\nCURRENT=2\n_tarvolin\n";
  EXPECT_EQ(run("zsh -f", code, dir_), commandWords());

  // After the command word, and for the value of an option that is not a
  // file, the program is asked with every word after its name.
  echo_ = true;
  const std::string echoing =
      std::string(stubs).replace(stubs.find("source '"), std::string::npos, source("_tarvolin"));
  const Case asking[] = {
      {{"tarvolin", "logs", "w"}, {"(names logs|w)"}},
      {{"tarvolin", "--org", "acme", "ps", ""}, {"set", "rm", "remove", "delete", "(names --org|acme|ps|)"}},
      {{"tarvolin", "--org", ""}, {"(names --org|)"}},
      {{"tarvolin", "scaling", "web", "--min-size=x"}, {"(names scaling|web|--min-size=x)"}},
  };
  for (const Case& c : asking) {
    SCOPED_TRACE(quoted(c.words));
    code = echoing + "words=(" + quoted(c.words) + ")\nCURRENT=" + std::to_string(c.words.size()) + "\n_tarvolin\n";
    EXPECT_EQ(run("zsh -f", code, dir_), c.want);
  }
  code = stubs + "words=(tarvolin login --)\nCURRENT=3\n_tarvolin\n";
  EXPECT_TRUE(run("zsh -f", code, dir_).contains("--api-url"));
}

TEST_F(CompletionTest, Fish) {
  if (!installed("fish")) GTEST_SKIP() << "fish is not installed";
  EXPECT_EQ(run("fish --no-config -n", FishCompletion(), dir_), Set{});
  struct Case {
    std::string line;
    Set want;
  } cases[] = {
      {"tarvolin ap", {"app", "apps"}},
      {"tarvolin --org acme app ", {"create", "show", "delete", "start", "stop", "restart"}},
      {"tarvolin org ", {"list", "use"}},
      {"tarvolin app show ", {}},
      {"tarvolin login --ap", {"--api-url"}},
      {"tarvolin app show web --o", {"--org", "--out", "--overrun"}},
      {"tarvolin attach-node --st", {"--state-dir", "--storage"}},
      {"tarvolin attach-node --o", {}},
      {"tarvolin login --api-url ", {}},
      {"tarvolin vpn add laptop --out d", {"dev.conf"}},
      {"tarvolin attach-node --state-dir k", {"keys/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string code = source("tarvolin.fish") + "complete -C" + quoted({c.line}) + "\n";
    EXPECT_EQ(run("fish --no-config", code, dir_), c.want);
  }

  // After the command word, and for the value of an option that is not a
  // file, the program is asked with every word after its name.
  echo_ = true;
  const Case asking[] = {
      {"tarvolin logs ", {"(names logs|)"}},
      {"tarvolin -o acme schedule run web ", {"(names -o|acme|schedule|run|web|)"}},
      {"tarvolin logs web --container ", {"(names logs|web|--container|)"}},
      {"tarvolin --org ", {"(names --org|)"}},
      {"tarvolin ", commandWords()},
  };
  for (const Case& c : asking) {
    SCOPED_TRACE(c.line);
    std::string code = source("tarvolin.fish") + "complete -C" + quoted({c.line}) + "\n";
    EXPECT_EQ(run("fish --no-config", code, dir_), c.want);
  }
}

TEST(CompletedWords, NameEveryRowOptionAndAttachNodeFlagOnce) {
  std::string words = CompletedWords();
  for (std::string_view line :
       {"command app\n", "command --help\n", "sub app create\n", "sub org list\n", "option --org\n", "option -o\n",
        "option --api-url\n", "option --state-dir\n", "variable TARVOLIN_TOKEN\n", "variable TARVOLIN_CA_FILE\n"}) {
    EXPECT_NE(words.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(words.find("option --json\n"), words.rfind("option --json\n")) << "a global option listed again by a row";
}

}  // namespace
}  // namespace cli
