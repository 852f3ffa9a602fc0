// env import against the fake API: values from a file and from standard
// input, set one request each in the order written; a file that does not
// read sends nothing; a refusal part-way says what was set and what was
// not; and no value shows in any output or in the request trace.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using testlib::kNoOrg;
using testlib::RunResult;
using testlib::UsageCase;

constexpr char kEnv[] = "/v1/orgs/acme/apps/web/env/";

// Three values, each written another way, every one of them a secret that
// must never be shown.
constexpr char kFile[] =
    "# web's settings\n"
    "export DATABASE_URL='postgres://app:s3cr3t-1@db/app'\n"
    "\n"
    "GREETING=\"s3cr3t-2 \\\"quoted\\\"\n"
    "on two lines\"  # a comment\n"
    "API_KEY = s3cr3t-3 # and another\n";

class EnvImport : public testlib::CLITest {
 protected:
  // Accepts a value of each name.
  void Accept(std::initializer_list<const char*> names) {
    for (const char* name : names) api_.OnJSON("PUT", std::string(kEnv) + name, 204, "");
  }
  // The method, target and body of each request from `before` on.
  std::vector<std::string> Sent(size_t before = 0) const {
    std::vector<std::string> out;
    auto reqs = api_.Requests();
    for (size_t i = before; i < reqs.size(); ++i)
      out.push_back(reqs[i].method + " " + reqs[i].target + " " + reqs[i].body);
    return out;
  }
  static void ExpectNoSecret(const RunResult& r) {
    for (const char* s : {"s3cr3t"}) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
    }
  }
  RunResult RunWith(const std::vector<std::string>& args, const std::string& input,
                    std::map<std::string, std::optional<std::string>> env) {
    testlib::RunOptions o = Signed("acme", input);
    o.env = std::move(env);
    return testlib::Run(args, o);
  }
};

TEST_F(EnvImport, SetsEachValueInTheOrderWritten) {
  testlib::WriteFile(dir_.File("web.env"), kFile);
  Accept({"DATABASE_URL", "GREETING", "API_KEY"});
  const std::vector<std::string> plain = {
      "PUT /v1/orgs/acme/apps/web/env/DATABASE_URL "
      R"({"value":"postgres://app:s3cr3t-1@db/app","is_secret":false})",
      "PUT /v1/orgs/acme/apps/web/env/GREETING "
      R"({"value":"s3cr3t-2 \"quoted\"\non two lines","is_secret":false})",
      R"(PUT /v1/orgs/acme/apps/web/env/API_KEY {"value":"s3cr3t-3","is_secret":false})",
  };
  RunResult r = Run({"env", "import", "web", dir_.File("web.env")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Set 3 values on web.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Sent(), plain);

  // --secret anywhere seals every one; standard input reads the same, CR LF
  // line breaks included.
  std::string crlf = std::regex_replace(std::string(kFile), std::regex("\n"), "\r\n");
  for (const std::string& input : {std::string(kFile), crlf}) {
    size_t before = api_.Requests().size();
    r = Run({"--secret", "env", "import", "web", "-"}, "acme", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Set 3 values on web.\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> sealed = plain;
    for (std::string& s : sealed) s = std::regex_replace(s, std::regex("false"), "true");
    EXPECT_EQ(Sent(before), sealed);
  }

  // One value, and none.
  size_t before = api_.Requests().size();
  EXPECT_EQ(Run({"env", "import", "web", "-", "ignored"}, "acme", "API_KEY=x\n").out, "Set 1 value on web.\n");
  EXPECT_EQ(Run({"env", "import", "web", "-"}, "acme", "# nothing yet\n").out, "Set 0 values on web.\n");
  EXPECT_EQ(api_.Requests().size(), before + 1);
}

// Nothing is sent unless every line reads and no name comes twice; the
// error names the file (or standard input) and the line.
TEST_F(EnvImport, ABadLineOrATwiceGivenNameSendsNothing) {
  struct Case {
    std::string text;
    std::string err;  // after "error: " and the file's name
  };
  const Case cases[] = {
      {"A=1\nB=2\ns3cr3t-value\n", ": line 3: expected NAME=VALUE, a comment or a blank line\n"},
      {"A=1\nB=\"s3cr3t\n", ": line 2: the double quote is not closed\n"},
      {"A=1\nB=2\nA=s3cr3t\n", ": line 3: A is given again (first on line 1)\n"},
  };
  const std::string path = dir_.File("bad.env");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testlib::WriteFile(path, c.text);
    ExpectFailure(Run({"env", "import", "web", path}), "error: " + path + c.err);
    ExpectFailure(Run({"env", "import", "web", "-"}, "acme", c.text), "error: standard input" + c.err);
    // Under the detailed statuses a file that does not read is a usage error.
    RunResult r = RunWith({"env", "import", "web", "-"}, c.text, {{"TARVOLIN_EXIT_CODES", "detailed"}});
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(api_.Requests().size(), 0u);
}

TEST_F(EnvImport, UsageOrganisationAndFileErrorsComeFirst) {
  const char* usage = "error: usage: tarvolin env import APP FILE|- [--secret]\n";
  const UsageCase cases[] = {
      {{"env", "import"}, "acme", usage},
      {{"env", "import", "web"}, "acme", usage},
      {{"env", "import", "web", "-"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
  const std::string missing = dir_.File("missing.env");
  ExpectFailure(Run({"env", "import", "web", missing}), "error: open " + missing + ": no such file or directory\n");
  EXPECT_EQ(api_.Requests().size(), 0u);
}

// A refusal stops the import: the values before it are set, and the error
// names the ones that are not, then why.
TEST_F(EnvImport, ARefusalPartWaySaysWhatWasSetAndWhatWasNot) {
  Accept({"A"});
  api_.OnJSON(
      "PUT", std::string(kEnv) + "B", 422,
      R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"name":"is reserved"}}})");
  const std::string text = "A=s3cr3t-a\nB=s3cr3t-b\nC=s3cr3t-c\n";
  RunResult r = Run({"env", "import", "web", "-"}, "acme", text);
  ExpectFailure(r,
                "error: 1 of 3 values were set on web, not B, C: setting B: validation failed: name is reserved\n");
  EXPECT_EQ(api_.Calls(),
            (std::vector<std::string>{"PUT /v1/orgs/acme/apps/web/env/A", "PUT /v1/orgs/acme/apps/web/env/B"}));

  // The first one refused: nothing set; the kind of error keeps its status.
  struct Case {
    int status;
    std::string body;
    httplib::Headers headers;
    std::string err;
    int detailed;
  };
  const Case cases[] = {
      {404,
       R"({"error":{"code":"not_found","message":"no app web"}})",
       {},
       "error: 0 of 3 values were set on web, not A, B, C: setting A: no app web\n",
       4},
      {202,
       R"({"approval":{"summary":"set A on web"}})",
       {{"X-Tarvolin-Approval", "apr_7"}},
       "error: 0 of 3 values were set on web, not A, B, C: setting A: this change waits for an owner of the team to "
       "accept it (approval apr_7): set A on web. Nothing has changed yet\n",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    api_.OnJSON("PUT", std::string(kEnv) + "A", c.status, c.body, c.headers);
    size_t before = api_.Requests().size();
    ExpectFailure(Run({"env", "import", "web", "-"}, "acme", text), c.err);
    EXPECT_EQ(api_.Requests().size(), before + 1);
    EXPECT_EQ(RunWith({"env", "import", "web", "-"}, text, {{"TARVOLIN_EXIT_CODES", "detailed"}}).status, c.detailed);
  }
}

// The trace names each request, never a value.
TEST_F(EnvImport, TheTraceShowsNoValue) {
  Accept({"DATABASE_URL", "GREETING", "API_KEY"});
  RunResult r = RunWith({"env", "import", "web", "-", "--secret"}, kFile, {{"TARVOLIN_DEBUG", "api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set 3 values on web.\n");
  const std::string url = api_.URL() + kEnv;
  EXPECT_EQ(std::regex_replace(r.err, std::regex(" in [0-9]+ ms"), " in N ms"),
            "api: PUT " + url + "DATABASE_URL\napi: PUT " + url + "DATABASE_URL: 204 in N ms, 0 bytes received\n" +
                "api: PUT " + url + "GREETING\napi: PUT " + url + "GREETING: 204 in N ms, 0 bytes received\n" +
                "api: PUT " + url + "API_KEY\napi: PUT " + url + "API_KEY: 204 in N ms, 0 bytes received\n");
  ExpectNoSecret(r);
}

}  // namespace
