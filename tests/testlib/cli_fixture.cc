/*
 * Drives the real binary against the fake API: each signed-in run first rewrites the configuration
 * file with the server's URL, then starts the child, and the checks compare its result with the
 * requests the server recorded.
 */
#include "testlib/cli_fixture.h"

namespace testlib {

std::string CLITest::SignIn(const std::string& org) {
  // The values go into the JSON unescaped, so `org` must not hold quotes or backslashes.
  std::string text = R"({"api_url":")" + api_.URL() + R"(","token":")" + kToken + R"(")";
  if (!org.empty()) text += R"(,"org":")" + org + R"(")";
  WriteFile(config_, text + "}");
  return config_;
}

RunOptions CLITest::Signed(const std::string& org, const std::string& input) {
  return RunOptions{.config = SignIn(org), .stdin_data = input};
}

RunResult CLITest::Run(const std::vector<std::string>& args, const std::string& org, const std::string& input) {
  return testlib::Run(args, Signed(org, input));
}

RunResult CLITest::RunAsIs(const std::vector<std::string>& args, const std::string& input) {
  return testlib::Run(args, {.config = config_, .stdin_data = input});
}

Recorded CLITest::ExpectOneRequest(const RunResult& r, const std::string& out, size_t before) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
  auto reqs = api_.Requests();
  EXPECT_EQ(reqs.size(), before + 1);
  // EXPECT_EQ lets the function go on after a mismatch, so back() is reached only when the count
  // proves the list is not empty.
  return reqs.size() == before + 1 ? reqs.back() : Recorded{};
}

void CLITest::ExpectFailure(const RunResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

void CLITest::ExpectUsageErrors(std::span<const UsageCase> cases) {
  for (const UsageCase& c : cases) {
    std::string words;
    for (const auto& w : c.args) words += " " + w;
    SCOPED_TRACE("tarvolin" + words);
    size_t before = api_.Requests().size();
    ExpectFailure(Run(c.args, c.org), c.err);
    EXPECT_EQ(api_.Requests().size(), before) << "a usage error sends no request";
  }
}

}  // namespace testlib
