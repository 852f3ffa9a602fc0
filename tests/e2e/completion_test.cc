// `__complete` through the real binary against a fake API: a shell that
// stopped listening gets no error, a server that answers late gets no
// wait past the second, and a cached answer dated in the future is not
// served.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;
using testlib::RunResult;

class Complete : public testlib::CLITest {
 protected:
  // Signed in, with a cache folder of the test's own.
  RunResult Ask(const RunOptions& extra = {}) {
    RunOptions opts = Signed();
    opts.env["XDG_CACHE_HOME"] = cache_.path();
    opts.stdout_file = extra.stdout_file;
    return testlib::Run({"__complete", "logs", ""}, opts);
  }
  void ServeApps(const std::string& slugs) {
    api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[)" + slugs + "]}");
  }
  testlib::TempDir cache_;
};

// Standard output gone (a full disk here): no error line, status 0, as
// for every failure of a completion.
TEST_F(Complete, AShellThatStoppedListeningGetsNoError) {
  ServeApps(R"({"slug":"web"})");
  RunResult r = Ask({.stdout_file = "/dev/full"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(api_.Requests().size(), 1u);
}

// An answer that comes after the second is not waited for: nothing is
// offered, and the completion has ended long before the server answers.
TEST_F(Complete, GivesUpAfterOneSecond) {
  testlib::Gate gate;
  api_.On("GET", "/v1/orgs/acme/apps", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait(4s);
    res.set_content(R"({"items":[{"slug":"late"}]})", "application/json");
  });
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Ask();
  const auto took = std::chrono::steady_clock::now() - start;
  gate.Open();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(took, 3s) << "the completion waited for the answer";
}

// An answer is kept for a minute from when it was asked; one whose time
// lies ahead (a clock put back, a planted file) is no answer, and the
// server is asked again.
TEST_F(Complete, ACachedAnswerFromTheFutureIsNotServed) {
  ServeApps(R"({"slug":"web"})");
  EXPECT_EQ(Ask().out, "web\n");
  EXPECT_EQ(Ask().out, "web\n");  // from the cache
  EXPECT_EQ(api_.Requests().size(), 1u);
  const auto files = testlib::ListDir(cache_.File("tarvolin"));
  ASSERT_EQ(files.size(), 1u);
  const std::string file = cache_.File("tarvolin/" + *files.begin());
  const std::string ahead = std::to_string(std::time(nullptr) + 3600);
  std::string text = testlib::ReadFile(file);
  std::string dated = std::regex_replace(text, std::regex(R"("at":[0-9]+)"), "\"at\":" + ahead);
  ASSERT_NE(dated, text) << text;
  testlib::WriteFile(file, dated);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // as private as the cache's own, so only its date refuses it

  ServeApps(R"({"slug":"worker"})");
  EXPECT_EQ(Ask().out, "worker\n");
  EXPECT_EQ(api_.Requests().size(), 2u);
}

}  // namespace
