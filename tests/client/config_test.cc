#include "client/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "support/text.h"
#include "testlib/run.h"

namespace client {
namespace {

using support::Result;

// A configuration file in a fresh folder for one test.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.File("sub/dir/config.json"); }
  Result<Config> Load() const { return LoadConfig({.File = path_, .Profile = {}}, {}); }
  Config At(Config cfg) const {
    cfg.where.File = path_;
    return cfg;
  }
  unsigned Mode(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  testlib::TempDir dir_;
  std::string path_;
};

TEST_F(ConfigFile, MissingFileIsAnEmptyConfig) {
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->APIURL, "");
  EXPECT_EQ(cfg->path, path_);
}

TEST_F(ConfigFile, SaveWritesOwnerOnlyFileAndDirectory) {
  Config cfg = At({.APIURL = "https://api.example.com//", .Token = "t<o>k&", .Org = "", .path = ""});
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(testlib::ReadFile(path_),
            "{\n  \"api_url\": \"https://api.example.com//\",\n  \"token\": \"t\\u003co\\u003ek\\u0026\"\n}\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_EQ(Mode(dir_.File("sub/dir")), 0700u);
  EXPECT_FALSE(testlib::FileExists(path_ + ".tmp"));

  Config empty;
  empty.path = path_;
  ASSERT_TRUE(empty.Save());
  EXPECT_EQ(testlib::ReadFile(path_), "{\n  \"api_url\": \"\"\n}\n");
}

TEST_F(ConfigFile, ReadingMatchesKeysIgnoringCase) {
  Config first = At({.APIURL = "x", .Token = "", .Org = "", .path = ""});
  ASSERT_TRUE(first.Save());
  testlib::WriteFile(path_, R"({"API_URL":"https://a","Token":"t","org":"acme","extra":[1,2]})");
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->APIURL, "https://a");
  EXPECT_EQ(cfg->Token, "t");
  EXPECT_EQ(cfg->Org, "acme");

  testlib::WriteFile(path_, "null");
  cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->APIURL, "");
}

TEST_F(ConfigFile, DamagedFilesNameThePath) {
  ASSERT_TRUE(At({}).Save());
  for (const char* content : {"", "[1]", "\"text\"", "{\"api_url\": 3}", "{} x"}) {
    SCOPED_TRACE(content);
    testlib::WriteFile(path_, content);
    auto cfg = Load();
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message().rfind(path_ + " is not valid JSON: ", 0), 0u) << cfg.error().Message();
  }
}

// A file whose token is in the keyring names the entry (the e-mail, beside
// the URL) and never holds the token, whatever the record was given; a file
// without that member is written as it always was.
TEST_F(ConfigFile, AKeyringSignInKeepsItsTokenOutOfTheFile) {
  Config cfg = At({.APIURL = "https://api.example.com/",
                   .Token = "read-for-this-run",
                   .Org = "acme",
                   .Credentials = std::string(kInKeyring),
                   .Email = "ada@example.com",
                   .path = ""});
  ASSERT_TRUE(cfg.Save());
  const std::string text = testlib::ReadFile(path_);
  EXPECT_EQ(text,
            "{\n  \"api_url\": \"https://api.example.com/\",\n  \"org\": \"acme\",\n  \"credentials\": "
            "\"keyring\",\n  \"email\": \"ada@example.com\"\n}\n");
  EXPECT_EQ(text.find("read-for-this-run"), std::string::npos);

  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_TRUE(loaded->InKeyring());
  EXPECT_TRUE(loaded->SignedIn());
  EXPECT_EQ(loaded->KeyringAccount().APIURL, "https://api.example.com");  // as a client sends to it
  EXPECT_EQ(loaded->KeyringAccount().Email, "ada@example.com");

  // TARVOLIN_API_URL alone goes only where the keyring's token belongs.
  loaded->env.APIURL = "https://other.example.com";
  EXPECT_FALSE(loaded->CheckCredentials());
  loaded->env.APIURL = "https://api.example.com//";
  EXPECT_TRUE(loaded->CheckCredentials());

  // Any other value of the member is a file like any other, saved as one.
  testlib::WriteFile(path_, R"({"api_url":"https://a","token":"t","credentials":"file","email":"x@y"})");
  auto other = Load();
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->InKeyring());
  EXPECT_EQ(*other->StoredToken(support::Context{}), "t");
  ASSERT_TRUE(other->Save());
  EXPECT_EQ(testlib::ReadFile(path_), "{\n  \"api_url\": \"https://a\",\n  \"token\": \"t\"\n}\n");
}

// A stale temporary file with wider bits, or a link planted at its name,
// must neither keep its bits nor redirect the write.
TEST_F(ConfigFile, SaveNeverReusesAStaleTemporaryFile) {
  ASSERT_TRUE(At({}).Save());
  std::string tmp = path_ + ".tmp";
  std::string victim = dir_.File("victim");
  testlib::WriteFile(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
  Config cfg{.APIURL = "https://a", .Token = "secret", .Org = "", .path = path_};
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(testlib::ReadFile(victim), "untouched");
  EXPECT_EQ(Mode(path_), 0600u);

  testlib::WriteFile(tmp, "stale");
  ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_FALSE(testlib::FileExists(tmp));
}

// The temporary file holds the token: a rename that fails must not leave it.
TEST_F(ConfigFile, AFailedReplaceRemovesTheTemporaryFile) {
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.File("sub/dir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);  // a folder where the file should be
  // Shows afterwards that the failed replacement left the folder's content alone.
  testlib::WriteFile(path_ + "/keep", "x");
  Config cfg{.APIURL = "https://a", .Token = "secret", .Org = "", .path = path_};
  auto r = cfg.Save();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "replacing " + path_ + ": is a directory");
  EXPECT_FALSE(testlib::FileExists(path_ + ".tmp"));
  EXPECT_EQ(testlib::ListDir(dir_.File("sub/dir")), std::set<std::string>{"config.json"});
  EXPECT_EQ(testlib::ReadFile(path_ + "/keep"), "x");
}

TEST(ConfigPathTest, FileThenProfileThenTheUsersFolder) {
  testlib::TempDir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  auto p = ConfigPath({});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, home.path() + "/tarvolin/config.json");
  EXPECT_EQ(*ConfigPath({.File = "", .Profile = "staging"}), home.path() + "/tarvolin/profiles/staging.json");
  EXPECT_EQ(*ConfigPath({.File = "/x/c.json", .Profile = "staging"}), "/x/c.json");
  // A name that is no profile name never becomes a path, whichever wins.
  for (const Location& where :
       {Location{.File = "", .Profile = "../x"}, Location{.File = "/x/c.json", .Profile = "a/b"}}) {
    auto refused = ConfigPath(where);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), support::Quote(where.Profile) + " is not a profile name");
  }

  setenv("XDG_CONFIG_HOME", "relative", 1);
  p = ConfigPath({});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message().rfind("locating the user configuration directory: ", 0), 0u);

  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(*ConfigPath({}), home.path() + "/.config/tarvolin/config.json");
}

}  // namespace
}  // namespace client
