/*
 * Runs a sandbox server and drives the client against it. Start opens the server on the test's
 * state file and notes the address it got; SignIn then has the client store a token in the test's
 * configuration, which Run passes to later commands and Token reads back. Ok, Fails and RunUntil
 * add their checks on top of Run. Start must have succeeded before anything that asks the server
 * for its URL, accounts or enrollment token.
 */
#include "fixture.h"

#include <regex>
#include <thread>

#include "sandbox/totp.h"
#include "support/time.h"

namespace sandbox {

void SandboxTest::SetUp() { Start(); }

// GoogleTest calls this even when SetUp failed, and then there may be no server to stop.
void SandboxTest::TearDown() {
  if (server_) server_->Stop();
}

void SandboxTest::Start() {
  // The former server is destroyed before the next is opened on the same state file, so the two
  // never exist side by side.
  server_.reset();
  auto server = Server::Open({.listen = listen_, .state_path = state_, .pace = kPace});
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  server_ = std::move(*server);
  auto started = server_->Start();
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  listen_ = URL().substr(std::string_view("http://").size());
}

void SandboxTest::SignIn(const std::string& email) {
  std::string input = email + "\n" + (email == kSam ? kSamPassword : kDanaPassword) + "\n";
  if (email == kSam) input += CodeFor(kSam) + "\n";
  testlib::RunResult r = Run({"login", "--api-url", URL()}, input);
  ASSERT_EQ(r.status, 0) << r.err;
}

testlib::RunResult SandboxTest::Run(const std::vector<std::string>& args, const std::string& input) {
  return testlib::Run(args, {.config = config_, .stdin_data = input});
}

std::string SandboxTest::Ok(const std::vector<std::string>& args, const std::string& input) {
  std::string words;
  for (const auto& w : args) words += " " + w;
  SCOPED_TRACE("tarvolin" + words);
  testlib::RunResult r = Run(args, input);
  // The ASSERT macros need a function that returns void, so failures here are recorded and the
  // output is returned all the same.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

void SandboxTest::Fails(const std::vector<std::string>& args, const std::string& err) {
  std::string words;
  for (const auto& w : args) words += " " + w;
  SCOPED_TRACE("tarvolin" + words);
  testlib::RunResult r = Run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

std::string SandboxTest::RunUntil(const std::vector<std::string>& args, const std::string& needle) {
  // A time, not a number of tries: a fast build runs more of them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    // The exit status is ignored, so a command that fails at first is simply tried again.
    out = Run(args).out;
    if (Masked(out).find(needle) != std::string::npos) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "never saw " << needle << " in:\n" << out;
  return out;
}

std::string SandboxTest::CodeFor(const std::string& email) {
  for (const DemoAccount& a : server_->Accounts()) {
    // The code depends on the current time, so fetch it just before it is used.
    if (a.Email == email) return TOTPCode(a.TOTPSecret, support::Now().unix_seconds).value_or("");
  }
  ADD_FAILURE() << "no account " << email;
  return "";
}

httplib::Client SandboxTest::HTTP() const {
  httplib::Client c(URL());
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

std::string SandboxTest::Token() const {
  std::string text = testlib::ReadFile(config_);
  std::smatch m;
  static const std::regex token(R"re("token": "([^"]+)")re");
  return std::regex_search(text, m, token) ? m[1].str() : "";
}

std::string Masked(const std::string& text) {
  // The prefix is kept where it tells kinds apart: "whsec_0a1b" becomes "whsec_<secret>". A
  // shortened id such as "3f2a9c1e-4b7…" becomes "<id>…", and single spaces are left alone.
  static const std::pair<std::regex, const char*> kRules[] = {
      {std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<uuid>"},
      {std::regex("[0-9a-f]{8}-[0-9a-f]{3}…"), "<id>…"},
      {std::regex("sha256:[0-9a-f]{64}"), "sha256:<digest>"},
      {std::regex("sha256:[0-9a-f]{5}…"), "sha256:<d>…"},
      {std::regex("(app|dev|apr)_[0-9a-f]{12}"), "$1_<id>"},
      {std::regex("(whsec|tvs|tvn)_[0-9a-f]+"), "$1_<secret>"},
      {std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [A-Z]{3,4}"), "<date>"},
      {std::regex("\\d\\d [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d [A-Z]{3,4}"), "<time>"},
      {std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"), "<when>"},
      {std::regex("  +"), "  "},
  };
  std::string out = text;
  for (const auto& [re, with] : kRules) out = std::regex_replace(out, re, with);
  return out;
}

}  // namespace sandbox
