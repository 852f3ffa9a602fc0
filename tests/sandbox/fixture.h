// The bench of the sandbox's tests: a sandbox on loopback with its state in
// a temporary file, the real client signed in to it, and a way to compare
// output that holds fresh identifiers and times.
//
//   class Apps : public sandbox::SandboxTest {};
//   TEST_F(Apps, Journey) {
//     SignIn();
//     EXPECT_EQ(Ok({"app", "create", "web"}), "Created web. ...\n");
//     EXPECT_EQ(Masked(Ok({"builds", "web"})), "BUILD  STATUS  REF  CREATED\n<id>…  queued  main  <time>\n");
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "sandbox/server.h"
#include "testlib/run.h"

namespace sandbox {

inline constexpr char kDana[] = "dana@sandbox.test";
inline constexpr char kDanaPassword[] = "try-tarvolin";
inline constexpr char kSam[] = "sam@sandbox.test";
inline constexpr char kSamPassword[] = "try-two-factor";

// One step of simulated work in the tests: a build takes four, a task three.
inline constexpr std::chrono::milliseconds kPace{100};

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the sandbox on the state file; again after a Stop, on the same
  // port, so the client's configuration still points at it. What `options`
  // say beyond the address, the file and the pace is kept.
  void Start(Options options = {});

  // Signs in with the client, as a person would: login with the e-mail and
  // password piped in, and for Sam a current code as well.
  void SignIn(const std::string& email = kDana);

  // Runs the client with the test's configuration and `input` on stdin.
  testlib::RunResult Run(const std::vector<std::string>& args, const std::string& input = "");
  // Runs it and expects success with nothing on stderr; returns stdout.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "");
  // Runs it and expects failure with exactly `err` on stderr and nothing on stdout.
  void Fails(const std::vector<std::string>& args, const std::string& err);
  // Runs `args` until its Masked stdout holds `needle` (30 seconds at most);
  // returns the last stdout.
  std::string RunUntil(const std::vector<std::string>& args, const std::string& needle);

  // A current second-factor code for a demo account.
  std::string CodeFor(const std::string& email);
  // The one-time enrolment token of this run.
  std::string EnrollmentToken() const { return server_->EnrollmentToken(); }

  // A plain HTTP client for the sandbox, to send what the client never would.
  httplib::Client HTTP() const;
  // The token stored by SignIn.
  std::string Token() const;

  std::string URL() const { return server_->URL(); }

  std::string listen_ = "127.0.0.1:0";  // the port of the first start, once started
  testlib::TempDir dir_;
  std::string config_ = dir_.File("config.json");
  std::string state_ = dir_.File("sandbox.json");
  std::unique_ptr<Server> server_;
};

// A plain TCP connection to a sandbox, for what no HTTP client sends: a
// head a line at a time, a POST without a length, requests pipelined.
class RawConnection {
 public:
  explicit RawConnection(const std::string& url);  // "http://127.0.0.1:PORT"
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends all of `bytes`; false when the connection is broken.
  bool Send(std::string_view bytes);
  // Reads until `answers` more answers have come whole (by their
  // Content-Length; "100 Continue" counts as one), the peer closes, or
  // `within` passes; returns what came meanwhile.
  std::string Read(int answers = 1, std::chrono::milliseconds within = std::chrono::seconds(10));
  // Whether the peer closes the connection within `within`.
  bool Closes(std::chrono::milliseconds within = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::string pending_;  // read, not yet returned
};

// The text with what changes from run to run replaced by placeholders: ids
// (<uuid>, <id>…), digests, secrets, times (<time>, <date>, <when>) and
// the padding of tables (runs of spaces become two), so tables with times
// in them compare exactly whatever the season's zone abbreviation.
std::string Masked(const std::string& text);

}  // namespace sandbox
