#include "cli/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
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
// `code`, in `dir`; the result is every non-empty line of its standard output
// and error, up to a tab (fish puts the description after one).
Set run(const std::string& program, const std::string& code, const testlib::TempDir& dir) {
  testlib::TempDir scratch;
  testlib::WriteFile(scratch.File("driver"), code);
  std::string command = "cd '" + dir.path() + "' && " + program + " '" + scratch.File("driver") + "' 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {"popen failed"};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  Set lines;
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(start, nl - start);
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) lines.insert(line);
    start = nl + 1;
  }
  if (status != 0) lines.insert("exit status " + std::to_string(status));
  return lines;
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
  // The line that sources one of the scripts.
  std::string source(const std::string& name) const { return "source '" + scripts_.File(name) + "'\n"; }

  // What bash offers for the words, the last one being the word at the cursor.
  Set bashOffers(const std::vector<std::string>& words) const {
    std::string code = source("tarvolin.bash") + "COMP_WORDS=(" + quoted(words) +
                       ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                       "\n_tarvolin\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return run("bash --norc --noprofile", code, dir_);
  }

  testlib::TempDir scripts_;
  testlib::TempDir dir_;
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
