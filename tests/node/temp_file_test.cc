// The temporary file behind the atomic writes of host state, and what the
// writes leave behind when a step fails half-way.
#include "node/temp_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "node/nodeid.h"
#include "node/record.h"
#include "testlib/run.h"

namespace nodefs {
namespace {

TEST(TempFile, PrivateFromTheStartAndRemovedWhenDropped) {
  testlib::TempDir dir;
  std::string path;
  {
    mode_t saved = umask(0);  // the mode must not rely on the umask
    auto tmp = TempFile::Create(dir.path(), ".nodeid-");
    umask(saved);
    ASSERT_TRUE(tmp) << tmp.error().Message();
    path = tmp->path();
    EXPECT_TRUE(path.starts_with(dir.File(".nodeid-"))) << path;
    EXPECT_EQ(testlib::FileMode(path), 0600u);  // before any byte is written
    ASSERT_TRUE(tmp->Write("secret"));
  }
  EXPECT_FALSE(testlib::FileExists(path));
  EXPECT_TRUE(testlib::ListDir(dir.path()).empty());
}

// Makes every file write past `limit` bytes fail with EFBIG while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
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
  const Case kCases[] = {
      {"delivery.key", "writing delivery.key: write ",
       [](const std::string& dir, const std::string& data) {
         return nodeid::writeAtomic(dir + "/delivery.key", data, 0600);
       }},
      {"identity.crt", "writing identity.crt: write ",
       [](const std::string& dir, const std::string& data) {
         return nodeid::writeAtomic(dir + "/identity.crt", data, 0644);
       }},
      {"node.json", "writing node.json: write ",
       [](const std::string& dir, const std::string& data) {
         return nodeagent::writeFileAtomic(dir, "node.json", data);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    testlib::TempDir dir;
    testlib::WriteFile(dir.File(c.file), "old");
    support::Result<void> r;
    {
      FileSizeLimit limit(8);  // nothing may write to files in this block
      r = c.write(dir.path(), std::string(4096, 'k'));
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << r.error().Message();
    EXPECT_EQ(testlib::ReadFile(dir.File(c.file)), "old");
    EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{c.file});
  }
}

}  // namespace
}  // namespace nodefs
