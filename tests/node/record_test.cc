/*
 * Checks how a node's record reaches the disk: the exact JSON, the modes of the file and its
 * directories, and what remains when a write fails. The tests judge the outcome from file
 * contents, modes and directory listings, so a forgotten temporary shows up as an extra name.
 * Failures are produced for real, by a path that cannot be created or replaced and by a file size
 * limit set on the whole process while one write runs. The last test sends writeStateFile and
 * WriteRecord through one table, because both have to fail in the same way.
 */
#include "node/record.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "node/nodeid.h"
#include "node/state_file.h"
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
  // Neither "a" nor "a/b" exists yet, so WriteRecord has to create both levels, and the mode of
  // each is checked below.
  const std::string state = dir.File("a/b");
  ASSERT_TRUE(WriteRecord(state, fullRecord()));
  // The whole file is compared, so key order, the two-space indent and the final newline are fixed
  // as well.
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
  // An empty URL or fingerprint drops its key from the JSON altogether, while an empty name stays
  // as "".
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
  // Opens the old file to other readers first, so that the 0600 found afterwards cannot be a mode
  // carried over from it.
  chmod(dir.File("node.json").c_str(), 0644);
  ASSERT_TRUE(WriteRecord(dir.path(), fullRecord()));
  EXPECT_EQ(testlib::FileMode(dir.File("node.json")), 0600u);
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"node.json"});
}

TEST(WriteRecord, FailuresKeepTheEarlierFile) {
  testlib::TempDir dir;
  // A file where the directory should be.
  testlib::WriteFile(dir.File("plain"), "x");
  auto r = WriteRecord(dir.File("plain"), fullRecord());
  ASSERT_FALSE(r);
  // The message nests from the outside in: the step, the call with its path, then the reason.
  EXPECT_EQ(r.error().Message(),
            "creating " + dir.File("plain") + ": mkdir " + dir.File("plain") + ": not a directory");

  // node.json is a directory that cannot be replaced: the rename fails.
  ASSERT_EQ(mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("state/node.json").c_str(), 0700), 0);
  // A regular file cannot be renamed over a directory, so the write gets as far as its last step.
  // The file inside shows afterwards that the directory was left as it was.
  testlib::WriteFile(dir.File("state/node.json/keep"), "x");
  r = WriteRecord(dir.File("state"), fullRecord());
  ASSERT_FALSE(r);
  // Compared up to the dash, where the temporary's own suffix begins.
  EXPECT_TRUE(r.error().Message().starts_with("installing node.json: rename " + dir.File("state/.node.json-")))
      << r.error().Message();
  EXPECT_EQ(testlib::ListDir(dir.File("state")), std::set<std::string>{"node.json"});
  EXPECT_EQ(testlib::ReadFile(dir.File("state/node.json/keep")), "x");
}

// Makes every file write past `limit` bytes fail with EFBIG while it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, because by default it ends the process at a write past the limit;
  // once ignored, the write returns EFBIG. Lowering the soft limit alone lets the destructor raise
  // it again without privileges.
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Lifts the limit before the old handler returns, so the low limit is not in force together with
  // a signal that could end the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(AtomicWrites, AFailedWriteKeepsTheEarlierFileAndLeavesNoTemporary) {
  struct Case {
    const char* file;
    const char* message;  // how the error begins
    std::function<support::Result<void>(const std::string& dir, const std::string& data)> write;
  };
  // WriteRecord builds its own text and ignores `data`; the case still works because the record's
  // JSON is also longer than 8 bytes.
  const Case kCases[] = {
      {"delivery.key", "writing delivery.key: write ",
       [](const std::string& dir, const std::string& data) {
         return writeStateFile(dir + "/delivery.key", data, 0600, nodeid::kTempPrefix);
       }},
      {"identity.crt", "writing identity.crt: write ",
       [](const std::string& dir, const std::string& data) {
         return writeStateFile(dir + "/identity.crt", data, 0644, nodeid::kTempPrefix);
       }},
      {"node.json", "writing node.json: write ",
       [](const std::string& dir, const std::string&) { return WriteRecord(dir, fullRecord()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    testlib::TempDir dir;
    testlib::WriteFile(dir.File(c.file), "old");
    // Declared outside the block so that the result can be checked, and a failure reported, after
    // the limit is lifted.
    support::Result<void> r;
    {
      FileSizeLimit limit(8);  // nothing may write to files in this block
      // Of the 4096 bytes the first 8 fit; writing on from there fails with EFBIG. The error
      // therefore strikes when a part-filled temporary is already on disk.
      r = c.write(dir.path(), std::string(4096, 'k'));
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << r.error().Message();
    EXPECT_EQ(testlib::ReadFile(dir.File(c.file)), "old");
    EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{c.file});
  }
}

}  // namespace
}  // namespace nodeagent
