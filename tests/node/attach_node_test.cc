/*
 * Drives attachNodeTo with command-line words and captures what it writes to each stream, then
 * compares the error, the usage text or the success report. The fixture points the process-wide
 * dmiDir at an empty directory, so the hardware under the tests cannot change the request, and
 * puts it back afterwards. The failing runs need no server. The successful one enrolls against a
 * fake server, and its request body is checked against the flags given.
 */
#include "node/attach_node.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "node/provider.h"
#include "testlib/fake_server.h"
#include "testlib/run.h"

namespace nodeagent {
namespace {

using testlib::Captured;

class AttachNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dmi_ = dmiDir;
    dmiDir = dmi_.path();
  }
  void TearDown() override { dmiDir = saved_dmi_; }

  support::Result<void> Run(std::vector<std::string> words) {
    return attachNodeTo(ctx_, words, {}, out_.file(), err_.file());
  }

  support::Context ctx_;
  Captured out_, err_;
  testlib::TempDir state_, dmi_;
  std::string saved_dmi_;
};

TEST_F(AttachNodeTest, FlagFailuresPrintTheUsageOnStderr) {
  auto r = Run({"--token", "t", "--verbose"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "flag provided but not defined: -verbose");
  EXPECT_EQ(err_.Text(), "flag provided but not defined: -verbose\n" + attachNodeUsage());
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(AttachNodeTest, HelpPrintsTheUsageAndFails) {
  auto r = Run({"--help"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "flag: help requested");
  EXPECT_EQ(err_.Text(), attachNodeUsage());
  EXPECT_EQ(out_.Text(), "");
}

// The host name fills in for the absent --name, so the message lists three flags and not four. The
// state directory must not be made by a run that stops here.
TEST_F(AttachNodeTest, NoFlagsNamesTheMissingOnesAfterTheHostName) {
  auto r = Run({"--state-dir", state_.File("node")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "attach-node: attaching needs --address, --api, --token");
  EXPECT_FALSE(testlib::FileExists(state_.File("node")));
}

TEST_F(AttachNodeTest, BlankNameTakesTheHostNameAndServerTextIsMadeSafe) {
  testlib::FakeServer api;
  api.OnJSON("POST", "/v1/nodes/enroll", 201,
             R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"evil\u001b[2Jname",)"
             R"("org_id":"11111111-2222-3333-4444-555555555555"})");
  const std::string dir = state_.File("node");
  // Parsing stops at "ignored", the first word that is not a flag, so the --cpu 0 after it, which
  // would be an invalid capacity, has no effect. The base prefix of a number is honoured: 0x400 is
  // sent as 1024.
  auto r = Run({"--token=t", "--api", api.URL(), "--name", "  ", "--address", "10.0.0.1", "--cpu", "1000", "--memory",
                "0x400", "--state-dir", dir, "ignored", "--cpu", "0"});
  ASSERT_TRUE(r) << r.error().Message();

  // The last byte is held back so that the name ends in NUL even if gethostname cuts it.
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  const std::string body = api.Requests().at(0).body;
  EXPECT_NE(body.find(std::string(R"("name":")") + host + "\""), std::string::npos) << body;
  EXPECT_NE(body.find(R"("cpu_millicores":1000,"memory_mib":1024,)"), std::string::npos) << body;
  EXPECT_EQ(out_.Text(),
            "This machine is attached.\n\n"
            "  host   evil\\x1b[2Jname\n"
            "  node   6f9619ff-8b86-d011-b42d-00c04fc964ff\n"
            "  org    11111111-2222-3333-4444-555555555555\n\n"
            "Its keys are in " +
                dir +
                " and its private halves have not left it.\n\n"
                "Next, start the agent, which runs what the installation places here:\n\n"
                "  systemctl enable --now tarvolin-node\n");
  EXPECT_EQ(err_.Text(), "");
}

}  // namespace
}  // namespace nodeagent
