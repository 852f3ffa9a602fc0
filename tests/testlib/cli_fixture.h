// The fixture every end-to-end test of a client command stands on: a fake
// API on loopback, a signed-in configuration pointing at it, and the checks
// that come up in every test.
//
//   class Tasks : public testlib::CLITest {};
//   TEST_F(Tasks, ListsThem) {
//     api_.OnJSON("GET", "/v1/orgs/acme/apps/web/tasks", 200, R"({"items":[]})");
//     auto sent = ExpectOneRequest(Run({"tasks", "web"}), "No commands have been run on web.\n");
//     EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/tasks");
//   }
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "testlib/fake_server.h"
#include "testlib/run.h"

namespace testlib {

// The error line of a command run without an organisation.
inline constexpr char kNoOrg[] = "error: no organization selected; pass --org, or run: tarvolin org use <slug>\n";

// One row of a table of usage errors: the words, the stored default
// organisation ("" for none) and the exact line on standard error.
struct UsageCase {
  std::vector<std::string> args;
  std::string org;
  std::string err;
};

class CLITest : public ::testing::Test {
 protected:
  // The token the signed-in configuration holds.
  static constexpr char kToken[] = "t0k";

  // Writes a configuration signed in to the fake API with kToken and `org`
  // as the stored default (none when empty); returns its path.
  std::string SignIn(const std::string& org = "acme");
  // Options for a run with that configuration.
  RunOptions Signed(const std::string& org = "acme", const std::string& input = "");
  // Runs the binary signed in, with `org` as the stored default.
  RunResult Run(const std::vector<std::string>& args, const std::string& org = "acme", const std::string& input = "");

  // Runs the binary with the configuration file as it stands (written by
  // the test, or absent).
  RunResult RunAsIs(const std::vector<std::string>& args, const std::string& input = "");

  // The run succeeded with exactly `out` on standard output and nothing on
  // standard error, and the server saw exactly one request after the first
  // `before`; returns that request (an empty one when the count is wrong).
  Recorded ExpectOneRequest(const RunResult& r, const std::string& out, size_t before = 0);
  // The run failed with exactly `err` (the whole of standard error, line
  // breaks included) and printed nothing on standard output.
  static void ExpectFailure(const RunResult& r, const std::string& err);
  // Runs each case: it fails with exactly its line and sends no request.
  void ExpectUsageErrors(std::span<const UsageCase> cases);

  FakeServer api_;
  TempDir dir_;
  std::string config_ = dir_.File("config.json");
};

}  // namespace testlib
