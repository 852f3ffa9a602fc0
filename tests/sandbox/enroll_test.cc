// attach-node against the sandbox's enrolment endpoint.
#include <regex>

#include "fixture.h"

namespace sandbox {
namespace {

// Nobody signs in here: attach-node is let in by its enrollment token alone.
class Enroll : public SandboxTest {
 protected:
  // The URL is passed with a trailing slash, and the record written on the host is later expected
  // to hold it without one.
  std::vector<std::string> Attach(const std::string& token) {
    return {"attach-node", "--token", token,  "--api",    URL() + "/", "--name",      "node-1", "--address",
            "10.0.0.11",   "--cpu",   "2000", "--memory", "4096",      "--state-dir", node_dir_};
  }
  // Lies inside the test's own temporary directory, so the keys and the node record stay off the
  // machine's real state.
  std::string node_dir_ = dir_.File("node");
};

TEST_F(Enroll, ATokenAttachesOneHostOnce) {
  testlib::RunResult r = Run(Attach(EnrollmentToken()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Masked(r.out),
            "This machine is attached.\n\n  host  node-1\n  node  <uuid>\n  org  <uuid>\n\n"
            "Its keys are in " +
                node_dir_ +
                " and its private halves have not left it.\n\n"
                "Next, start the agent, which runs what the installation places here:\n\n"
                "  systemctl enable --now tarvolin-node\n");
  std::string record = testlib::ReadFile(node_dir_ + "/node.json");
  std::smatch m;
  // A UUID is 36 characters, 32 hex digits and four hyphens. The id is kept to compare with the
  // one after the restart.
  ASSERT_TRUE(std::regex_search(record, m, std::regex(R"re("node_id": "([0-9a-f-]{36})")re"))) << record;
  std::string node = m[1].str();
  EXPECT_NE(record.find(R"("api_url": ")" + URL() + "\""), std::string::npos) << record;

  // The same token again, from the same host with its identity in place, is still refused.
  r = Run(Attach(EnrollmentToken()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: attach-node: this enrollment token has been used already\n\n"
            "hint: enrollment tokens are single-use and short-lived; mint a fresh one\n");
  r = Run(Attach("tvn_made_up"));
  EXPECT_EQ(r.err,
            "error: attach-node: this enrollment token is not known here\n\n"
            "hint: enrollment tokens are single-use and short-lived; mint a fresh one\n");

  // Each run of the sandbox mints a token; the same host enrolling again
  // keeps its node.
  server_->Stop();
  Start();
  // The token is read anew from the restarted server. Success now comes with a notice on stderr,
  // so Ok, which wants stderr empty, would not do.
  r = Run(Attach(EnrollmentToken()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "using the identity already in " + node_dir_ + "\n");
  EXPECT_NE(testlib::ReadFile(node_dir_ + "/node.json").find(node), std::string::npos);
}

}  // namespace
}  // namespace sandbox
