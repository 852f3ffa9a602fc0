// The answers the shell completions keep: read and written only in a
// folder of the user's own that no one else may write to, from a file of
// the user's own with mode 0600, never through a link. A shared
// XDG_CACHE_HOME must not let another user plant names or catch answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

class CompletionCache : public testlib::CLITest {
 protected:
  void SetUp() override {
    SignIn();
    api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[{"slug":"web"},{"slug":"worker"}]})");
  }
  // The names `__complete logs ""` offers, one a line.
  std::string Complete() {
    testlib::RunResult r =
        testlib::Run({"__complete", "logs", ""}, {.config = config_, .env = {{"XDG_CACHE_HOME", cache_.path()}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  size_t Asked() const { return api_.Requests().size(); }
  // The one cache file of the folder, after a first answer put it there.
  std::string CacheFile() {
    auto files = testlib::ListDir(folder_);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : folder_ + "/" + *files.begin();
  }
  // Puts names another user might plant, in the cache file's own form and
  // still fresh, at `path` with mode 0600.
  void Plant(const std::string& path) {
    testlib::WriteFile(path, planted_);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }

  const std::string planted_ = R"({"org":"acme","answers":[{"query":"apps","at":)" + std::to_string(time(nullptr)) +
                               R"(,"names":["attacker-app"]}]})";
  testlib::TempDir cache_;
  std::string folder_ = cache_.File("tarvolin");
};

TEST_F(CompletionCache, AnOwnPrivateFileAnswersForAMinute) {
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_EQ(testlib::FileMode(folder_), 0700u);
  EXPECT_EQ(testlib::FileMode(CacheFile()), 0600u);
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_EQ(Asked(), 1u);  // the second from the file
}

TEST_F(CompletionCache, AFolderOthersMayWriteIsNeitherReadNorWritten) {
  EXPECT_EQ(Complete(), "web\nworker\n");
  const std::string file = CacheFile();
  Plant(file);  // private: only the folder is at fault
  for (unsigned mode : {0777u, 0770u, 0702u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(folder_.c_str(), mode), 0);
    EXPECT_EQ(Complete(), "web\nworker\n");  // asked, not planted
    EXPECT_EQ(testlib::ReadFile(file), planted_) << "written in a shared folder";
  }
  EXPECT_EQ(Asked(), 4u);
}

TEST_F(CompletionCache, AFileThatIsNotPrivateIsNotRead) {
  EXPECT_EQ(Complete(), "web\nworker\n");
  const std::string file = CacheFile();
  Plant(file);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(Complete(), "web\nworker\n");
  // A link in its place, to a private file with planted names.
  Plant(cache_.File("elsewhere.json"));
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(cache_.File("elsewhere.json").c_str(), file.c_str()), 0);
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_EQ(testlib::ReadFile(cache_.File("elsewhere.json")), planted_) << "written through the link";
  EXPECT_EQ(Asked(), 3u);
}

TEST_F(CompletionCache, ALinkedFolderIsNeitherReadNorWrittenThrough) {
  testlib::TempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 0700), 0);
  ASSERT_EQ(symlink(shared.path().c_str(), folder_.c_str()), 0);
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_TRUE(testlib::ListDir(shared.path()).empty()) << "written through the link";
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(CompletionCache, AnotherUsersFolderOrFileIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  EXPECT_EQ(Complete(), "web\nworker\n");
  const std::string file = CacheFile();
  Plant(file);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Complete(), "web\nworker\n");  // asked, and the file replaced by the user's own
  Plant(file);
  ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Complete(), "web\nworker\n");
  EXPECT_EQ(testlib::ReadFile(file), planted_) << "written in another user's folder";
  EXPECT_EQ(Asked(), 3u);
}

}  // namespace
