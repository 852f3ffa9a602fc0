// The Windows side of support's files: paths with either separator, the
// configuration folder under %AppData%, folders made with their parents,
// and the atomic writers' replace and never-replace rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/config.h"
#include "support/atomic_file.h"
#include "support/file.h"
#include "support/win32.h"
#include "testlib/run.h"

namespace {

TEST(FileWindows, PathsSplitAtEitherSeparator) {
  struct Case {
    std::string path, dir, base;
  };
  const Case cases[] = {
      {"C:\\Users\\ann\\AppData\\Roaming\\tarvolin\\config.json", "C:\\Users\\ann\\AppData\\Roaming\\tarvolin",
       "config.json"},
      {"C:\\Users\\ann/tarvolin/config.json", "C:\\Users\\ann/tarvolin", "config.json"},
      {"config.json", ".", "config.json"},
      {"\\config.json", "\\", "config.json"},
      {"C:\\dir\\", "C:\\dir", "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(support::DirName(c.path), c.dir);
    EXPECT_EQ(support::BaseName(c.path), c.base);
  }
  EXPECT_EQ(support::JoinPath("C:\\Users\\ann", "tarvolin"), "C:\\Users\\ann\\tarvolin");
  EXPECT_EQ(support::JoinPath("C:\\", "x"), "C:\\x");
  EXPECT_EQ(support::JoinPath("", "x"), "x");
}

TEST(FileWindows, TheConfigurationLivesUnderAppData) {
  testlib::TempDir dir;
  _wputenv_s(L"TARVOLIN_CONFIG", L"");
  std::string appdata = dir.path() + "\\Roaming Ünïcode";
  _wputenv_s(L"APPDATA", support::win32::Widen(appdata).c_str());
  EXPECT_EQ(*support::UserConfigDir(), appdata);
  EXPECT_EQ(*client::ConfigPath(), appdata + "\\tarvolin\\config.json");

  // Saving makes the missing folders, the non-ASCII one included.
  client::Config cfg{.APIURL = "https://api.example.com", .Token = "t", .Org = {}, .path = {}};
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(testlib::ReadFile(appdata + "\\tarvolin\\config.json"),
            "{\n  \"api_url\": \"https://api.example.com\",\n  \"token\": \"t\"\n}\n");
  EXPECT_EQ(testlib::ListDir(appdata + "\\tarvolin"), std::set<std::string>{"config.json"});
  auto loaded = client::LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Token, "t");

  _wputenv_s(L"APPDATA", L"");
  auto none = support::UserConfigDir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "%AppData% is not defined");
}

TEST(FileWindows, AtomicWritesReplaceOrRefuseAsAsked) {
  testlib::TempDir dir;
  const std::string target = dir.File("device.conf");
  const support::TempName temp = support::TempName::Random(".device.conf-");

  ASSERT_TRUE(support::WriteNewFileAtomic(target, "first", temp));
  auto again = support::WriteNewFileAtomic(target, "second", temp);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "open " + target + ": file exists");
  EXPECT_TRUE(support::IsNotFound(support::ReadFile(dir.File("missing")).error()));
  EXPECT_EQ(testlib::ReadFile(target), "first");

  // A leftover of a killed run goes; the replacement takes the target's name.
  testlib::WriteFile(dir.File(".device.conf-0123456789ab"), "stale");
  ASSERT_TRUE(support::WriteFileAtomic(target, "replaced", {.temp = temp, .messages = {}}));
  EXPECT_EQ(testlib::ReadFile(target), "replaced");
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"device.conf"});

  auto no_folder = support::WriteNewFileAtomic(dir.File("no/such/x"), "x", temp);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().Message(), "open " + dir.File("no/such/x") + ": no such file or directory");
}

}  // namespace
