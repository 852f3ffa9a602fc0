#include "node/record.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "testlib/run.h"

namespace nodeagent {
namespace {

Record fullRecord() {
  return Record{
      .NodeID = "6f9619ff-8b86-d011-b42d-00c04fc964ff",
      .NodeName = "web-1 <edge> & co",
      .OrgID = "11111111-2222-3333-4444-555555555555",
      .LeaseID = "00000000-0000-0000-0000-000000000000",
      .APIURL = "https://api.example.com",
      .NodeAPIURL = "https://nodes.example.com:8443",
      .NodeAPIFingerprint = "sha256:abc",
      .AttachedAt = "2024-03-01T14:05:09Z",
  };
}

TEST(WriteRecord, LayoutKeysAndMode) {
  testlib::TempDir dir;
  const std::string state = dir.File("a/b");
  ASSERT_TRUE(WriteRecord(state, fullRecord()));
  EXPECT_EQ(testlib::ReadFile(state + "/node.json"),
            "{\n"
            "  \"node_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
            "  \"node_name\": \"web-1 \\u003cedge\\u003e \\u0026 co\",\n"
            "  \"org_id\": \"11111111-2222-3333-4444-555555555555\",\n"
            "  \"lease_id\": \"00000000-0000-0000-0000-000000000000\",\n"
            "  \"api_url\": \"https://api.example.com\",\n"
            "  \"node_api_url\": \"https://nodes.example.com:8443\",\n"
            "  \"node_api_fingerprint\": \"sha256:abc\",\n"
            "  \"attached_at\": \"2024-03-01T14:05:09Z\"\n"
            "}\n");
  EXPECT_EQ(testlib::FileMode(state + "/node.json"), 0600u);
  EXPECT_EQ(testlib::FileMode(dir.File("a")), 0700u);
  EXPECT_EQ(testlib::FileMode(state), 0700u);

  Record bare = fullRecord();
  bare.NodeAPIURL.clear();
  bare.NodeAPIFingerprint.clear();
  bare.NodeName.clear();  // an empty name is still written
  ASSERT_TRUE(WriteRecord(state, bare));
  EXPECT_EQ(testlib::ReadFile(state + "/node.json"),
            "{\n"
            "  \"node_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
            "  \"node_name\": \"\",\n"
            "  \"org_id\": \"11111111-2222-3333-4444-555555555555\",\n"
            "  \"lease_id\": \"00000000-0000-0000-0000-000000000000\",\n"
            "  \"api_url\": \"https://api.example.com\",\n"
            "  \"attached_at\": \"2024-03-01T14:05:09Z\"\n"
            "}\n");
}

TEST(WriteRecord, ReplacesAnEarlierFileWithMode0600AndNoTemporary) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("node.json"), "old");
  chmod(dir.File("node.json").c_str(), 0644);
  ASSERT_TRUE(WriteRecord(dir.path(), fullRecord()));
  EXPECT_EQ(testlib::FileMode(dir.File("node.json")), 0600u);
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"node.json"});
}

TEST(WriteFileAtomic, FailuresKeepTheEarlierFile) {
  testlib::TempDir dir;
  // A file where the directory should be.
  testlib::WriteFile(dir.File("plain"), "x");
  auto r = writeFileAtomic(dir.File("plain"), "node.json", "{}\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "creating " + dir.File("plain") + ": mkdir " + dir.File("plain") + ": not a directory");

  // node.json is a directory that cannot be replaced: the rename fails.
  ASSERT_EQ(mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("state/node.json").c_str(), 0700), 0);
  testlib::WriteFile(dir.File("state/node.json/keep"), "x");
  r = writeFileAtomic(dir.File("state"), "node.json", "{}\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("installing node.json: rename " + dir.File("state/.node.json-")))
      << r.error().Message();
  EXPECT_EQ(testlib::ListDir(dir.File("state")), std::set<std::string>{"node.json"});
  EXPECT_EQ(testlib::ReadFile(dir.File("state/node.json/keep")), "x");
}

}  // namespace
}  // namespace nodeagent
