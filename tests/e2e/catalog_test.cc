// The template catalog and installs through the real binary against a fake
// API: the catalog table, the answers an install sends, the order in which
// it checks, asks and sends, and its report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using testlib::kNoOrg;
using testlib::UsageCase;

// Each test sets the fake API's answers with OnJSON, runs the command once or more, then checks
// its output and the recorded requests. Requests accumulate within a test, so later checks must
// allow for earlier runs.
class Catalog : public testlib::CLITest {};

constexpr char kInstallPath[] = "/v1/orgs/acme/templates/wordpress/install";

// Two services: one exposed and building, one internal and starting.
constexpr char kInstalled[] = R"({"services":[
  {"app":{"slug":"blog","hostname":"blog.acme.example"},"exposed":true,"building":true},
  {"app":{"slug":"blog-db","hostname":"blog-db.acme.example"},"exposed":false,"building":false}],
  "instructions":"Sign in at /wp-admin with the password you chose."})";

// The flags choose the wording: blog is exposed and building, so its line gives a URL, while
// blog-db is neither and gets "starting, internal" without its hostname. The instructions follow a
// blank line.
constexpr char kInstalledReport[] =
    "Installed wordpress as blog.\n"
    "  blog: building; it starts when the build succeeds, at https://blog.acme.example\n"
    "  blog-db: starting, internal\n"
    "\n"
    "Sign in at /wp-admin with the password you chose.\n";

TEST_F(Catalog, CatalogTableNeedsNoOrganisation) {
  api_.OnJSON("GET", "/v1/catalog/templates", 200, R"({"items":[
    {"slug":"wordpress","name":"WordPress","description":"A blog with its database"},
    {"slug":"n8n","name":"n8n","description":"Workflows\u001b[2J"}],"count":2})");
  auto sent = ExpectOneRequest(Run({"catalog", "extra"}, ""),
                               "TEMPLATE    NAME        DESCRIPTION\n"
                               "wordpress   WordPress   A blog with its database\n"
                               "n8n         n8n         Workflows\\x1b[2J\n");
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/catalog/templates");
}

TEST_F(Catalog, EmptyCatalogShowsTheHeaderOrTheList) {
  api_.OnJSON("GET", "/v1/catalog/templates", 200, R"({"items":[],"count":0})");
  ExpectOneRequest(Run({"catalog"}), "TEMPLATE   NAME   DESCRIPTION\n");
  // The last argument is the number of requests recorded before this run.
  ExpectOneRequest(Run({"catalog", "--json"}), "[]\n", 1);

  // The item lacks a description and an image and has an unknown field: the list shows the missing
  // ones as empty strings and drops x.
  api_.OnJSON("GET", "/v1/catalog/templates", 200, R"({"items":[{"slug":"a<b","name":"A","x":1}]})");
  ExpectOneRequest(Run({"--json", "catalog"}),
                   "[\n  {\n    \"slug\": \"a\\u003cb\",\n    \"name\": \"A\",\n    \"description\": \"\",\n"
                   "    \"image\": \"\"\n  }\n]\n",
                   2);
}

TEST_F(Catalog, CatalogErrorPassesUnchanged) {
  api_.OnJSON("GET", "/v1/catalog/templates", 503, R"({"error":{"code":"down","message":"catalog unavailable"}})");
  ExpectFailure(Run({"catalog"}), "error: catalog unavailable\n");
}

TEST_F(Catalog, InstallSendsTheSetValuesUnderTheirVariableNames) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* body;
  };
  // A set is split at its first "=", so site_title=a=b gives the value a=b. Only the name is
  // trimmed: " tagline = <hi> " keeps the spaces around its value. Names are sent in byte order,
  // which puts X before site_title. Without any set, the body has no "values" at all.
  const Case cases[] = {
      {"no answers at all", {"install", "wordpress", "blog", "ignored"}, R"({"slug":"blog"})"},
      {"prefix added once, value kept as typed",
       {"install", "wordpress", "blog", "--set", "site_title=a=b", "--set= $$cap_X =", "--set", " tagline = <hi> "},
       R"({"slug":"blog","values":{"$$cap_X":"","$$cap_site_title":"a=b","$$cap_tagline":" \u003chi\u003e "}})"},
      {"the later of two sets wins",
       {"install", "wordpress", "blog", "--set", "a=1", "--set", "$$cap_a=2"},
       R"({"slug":"blog","values":{"$$cap_a":"2"}})"},
  };
  api_.OnJSON("POST", kInstallPath, 201, kInstalled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded requests grow with each case, so the count is taken afresh before every run.
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run(c.args), kInstalledReport, before);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, kInstallPath);
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(Catalog, InstallAsksInOrderAndAnAnswerWinsOverASet) {
  api_.OnJSON("POST", kInstallPath, 201, R"({"services":[{"app":{"slug":"blog"},"exposed":false}]})");
  // The typed answer replaces "weak". Prompts drop the prefix and the spaces around a name, and
  // the answer is trimmed too: "  s3cret pass " is sent as "s3cret pass". The last line, pw2,
  // counts without a line break.
  auto sent =
      ExpectOneRequest(Run({"install", "wordpress", "blog", "--set", "admin_password=weak", "--ask",
                            "$$cap_admin_password", "--ask", " db_password "},
                           "acme", "  s3cret pass \npw2"),
                       "admin_password: db_password: Installed wordpress as blog.\n  blog: starting, internal\n");
  EXPECT_EQ(sent.body,
            R"({"slug":"blog","values":{"$$cap_admin_password":"s3cret pass","$$cap_db_password":"pw2"}})");
}

TEST_F(Catalog, InstallAsksBeforeItLooksForTheOrganisation) {
  // The prompt on standard output shows that the question came first; the missing organisation is
  // reported only afterwards, with nothing sent.
  auto r = Run({"install", "wordpress", "blog", "--ask", "admin_password"}, "", "pw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "admin_password: ");
  EXPECT_EQ(r.err, kNoOrg);
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(Catalog, InstallRefusesBadWordsBeforeAskingOrSending) {
  const char* usage = "error: usage: tarvolin install TEMPLATE SLUG [--set NAME=VALUE]... [--ask NAME]...\n";
  // Cases with an empty organisation still get the word error, so words are checked before the
  // organisation. In the second case --ask takes pw, leaving one word where two are needed. A name
  // of only blanks counts as empty.
  const UsageCase cases[] = {
      {{"install"}, "acme", usage},
      {{"install", "wordpress", "--ask", "pw"}, "", usage},
      {{"install", "wordpress", "blog", "--set", "=x", "--ask", "pw"},
       "acme",
       "error: --set takes NAME=VALUE, not \"=x\"\n"},
      {{"install", "wordpress", "blog", "--set", "a=1", "--set", " \t=x"},
       "",
       "error: --set takes NAME=VALUE, not \" \\t=x\"\n"},
      {{"install", "wordpress", "blog", "--ask", "pw", "--set", "site_title"},
       "acme",
       "error: --set takes NAME=VALUE, not \"site_title\"\n"},
  };
  ExpectUsageErrors(cases);
}

TEST_F(Catalog, InstallStopsAtAnEmptyOrMissingAnswer) {
  struct Case {
    const char* input;
    const char* err;
  };
  // Both runs get past the first question and fail at the second: a blank line is an empty answer,
  // while input that ends is a read error.
  const Case cases[] = {
      {"pw\n  \n", "error: a value is required\n"},
      {"pw\n", "error: reading input: EOF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = Run({"install", "wordpress", "blog", "--ask", "a", "--ask", "b"}, "acme", c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a: b: ");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(api_.Requests().empty());
}

// At a console the answers are read with echo off and never shown.
TEST_F(Catalog, InstallAnswersAreNotEchoedAtATerminal) {
  api_.OnJSON("POST", kInstallPath, 201, R"({"services":[]})");
  auto r = testlib::RunInTerminal({"install", "wordpress", "blog", "--ask", "admin_password"},
                                  {{"admin_password: ", "s3cret-pass\n"}},
                                  {.config = SignIn(), .timeout = std::chrono::seconds(10)});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("s3cret-pass"), std::string::npos) << r.out;
  // The terminal turns each line break into \r\n. An empty service list leaves only the first line
  // of the report.
  EXPECT_NE(r.out.find("admin_password: \r\nInstalled wordpress as blog.\r\n"), std::string::npos) << r.out;
  // This must stop the test on failure, because the next line reads the first request.
  ASSERT_EQ(api_.Requests().size(), 1u);
  EXPECT_EQ(api_.Requests()[0].body, R"({"slug":"blog","values":{"$$cap_admin_password":"s3cret-pass"}})");
}

TEST_F(Catalog, InstallErrorPassesUnchangedAndPrintsNoReport) {
  // The slash in the template name is sent as %2F, which keeps it within one path segment, and
  // --org puts "other" in the path.
  api_.OnJSON("POST", "/v1/orgs/other/templates/word%2Fpress/install", 409,
              R"({"error":{"code":"taken","message":"slug is taken"}})");
  ExpectFailure(Run({"install", "word/press", "blog", "--org", "other"}), "error: slug is taken\n");
}

}  // namespace
