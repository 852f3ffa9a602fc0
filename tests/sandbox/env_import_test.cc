// env import with the real client against the sandbox: values from a file
// and from standard input reach the app (as the sandbox's state file
// shows), a bad line or a name given twice changes nothing, a name the
// sandbox refuses stops the import part-way, and no value shows in any
// output, the request trace included.
#include <regex>

#include "fixture.h"

namespace sandbox {
namespace {

class EnvImport : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
  // The value and secret flag the sandbox keeps for a name of web's, as
  // its state file has them ("" when it has none).
  std::string Kept(const std::string& name) const {
    std::smatch m;
    const std::string state = testlib::ReadFile(state_);
    const std::regex entry("\"" + name +
                           "\": \\{\\s+\"value\": (\"(?:[^\"\\\\]|\\\\.)*\"),\\s+\"secret\": (true|false)");
    return std::regex_search(state, m, entry) ? m[1].str() + " " + m[2].str() : "";
  }
  // Every output of every run, to look for values in.
  std::string shown_;
  testlib::RunResult Step(const std::vector<std::string>& args, const std::string& input = "",
                          std::map<std::string, std::optional<std::string>> env = {}) {
    testlib::RunResult r = testlib::Run(args, {.config = config_, .stdin_data = input, .env = std::move(env)});
    shown_ += r.out + r.err;
    return r;
  }
};

TEST_F(EnvImport, FromAFileAndFromStandardInput) {
  testlib::WriteFile(dir_.File("web.env"),
                     "# web\n"
                     "export DATABASE_URL='postgres://app:pw-s3cr3t@db/app'\n"
                     "WELCOME=\"two s3cr3t\n"
                     "lines\"\n"
                     "LOG_LEVEL = debug  # for now\n");
  testlib::RunResult r = Step({"env", "import", "web", dir_.File("web.env")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set 3 values on web.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Kept("DATABASE_URL"), "\"postgres://app:pw-s3cr3t@db/app\" false");
  EXPECT_EQ(Kept("WELCOME"), "\"two s3cr3t\\nlines\" false");
  EXPECT_EQ(Kept("LOG_LEVEL"), "\"debug\" false");

  // From standard input, sealed, replacing one value; traced.
  r = Step({"env", "import", "web", "-", "--secret"}, "API_KEY=key-s3cr3t\r\nLOG_LEVEL=info\r\n",
           {{"TARVOLIN_DEBUG", "api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set 2 values on web.\n");
  const std::string env = URL() + "/v1/orgs/acme/apps/web/env/";
  EXPECT_EQ(std::regex_replace(r.err, std::regex(": 204 in [0-9]+ ms, 0 bytes received"), ": 204"),
            "api: PUT " + env + "API_KEY\napi: PUT " + env + "API_KEY: 204\n" +  //
                "api: PUT " + env + "LOG_LEVEL\napi: PUT " + env + "LOG_LEVEL: 204\n");
  EXPECT_EQ(Kept("API_KEY"), "\"key-s3cr3t\" true");
  EXPECT_EQ(Kept("LOG_LEVEL"), "\"info\" true");
  EXPECT_EQ(shown_.find("s3cr3t"), std::string::npos) << shown_;
}

TEST_F(EnvImport, ABadLineOrANameTwiceChangesNothing) {
  Ok({"env", "set", "web", "A", "before"});
  const std::string state = testlib::ReadFile(state_);
  struct Case {
    std::string text, err;
  };
  const Case cases[] = {
      {"A=after-s3cr3t\nB s3cr3t\n",
       "error: standard input: line 2: expected NAME=VALUE, a comment or a blank line\n"},
      {"A=after-s3cr3t\nB='s3cr3t\n", "error: standard input: line 2: the single quote is not closed on its line\n"},
      {"A=after-s3cr3t\nexport A=s3cr3t\n", "error: standard input: line 2: A is given again (first on line 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testlib::RunResult r = Step({"env", "import", "web", "-"}, c.text);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(testlib::ReadFile(state_), state);
  EXPECT_EQ(shown_.find("s3cr3t"), std::string::npos) << shown_;
}

// The sandbox takes names of letters, digits and underscores that do not
// start with a digit; the client leaves that to it.
TEST_F(EnvImport, ARefusalPartWayKeepsWhatWasSet) {
  testlib::RunResult r =
      Step({"env", "import", "web", "-"}, "FIRST=one-s3cr3t\n2FAST=two-s3cr3t\nLAST=three-s3cr3t\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: 1 of 3 values were set on web, not 2FAST, LAST: setting 2FAST: validation failed: name must be "
            "letters, digits and underscores, not starting with a digit\n");
  EXPECT_EQ(Kept("FIRST"), "\"one-s3cr3t\" false");
  EXPECT_EQ(Kept("LAST"), "");
  EXPECT_EQ(shown_.find("s3cr3t"), std::string::npos) << shown_;

  r = Step({"env", "import", "nope", "-"}, "A=1\n", {{"TARVOLIN_EXIT_CODES", "detailed"}});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "error: 0 of 1 values were set on nope, not A: setting A: no app called \"nope\" in acme\n");
}

}  // namespace
}  // namespace sandbox
