// The Windows side of support's files: paths with either separator, the
// configuration folder under %AppData%, folders made with their parents,
// the atomic writers' replace and never-replace rules, and owner-only access
// to the files that hold secrets and the folders made for them.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  std::string appdata = dir.path() + "\\Roaming Ünïcode";
  _wputenv_s(L"APPDATA", support::win32::Widen(appdata).c_str());
  EXPECT_EQ(*support::UserConfigDir(), appdata);
  EXPECT_EQ(*client::ConfigPath({}), appdata + "\\tarvolin\\config.json");

  // Saving makes the missing folders, the non-ASCII one included.
  client::Config cfg{.APIURL = "https://api.example.com", .Token = "t", .Org = {}, .path = {}};
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(testlib::ReadFile(appdata + "\\tarvolin\\config.json"),
            "{\n  \"api_url\": \"https://api.example.com\",\n  \"token\": \"t\"\n}\n");
  EXPECT_EQ(testlib::ListDir(appdata + "\\tarvolin"), std::set<std::string>{"config.json"});
  auto loaded = client::LoadConfig({}, {});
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

// The current user's SID as text ("S-1-5-21-...").
std::string CurrentUserSID() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid);
  std::string me = support::win32::Narrow(sid);
  LocalFree(sid);
  return me;
}

// A file's or folder's DACL as SDDL ("D:P(A;OICI;FA;;;S-1-5-...)"), with the
// current user's SID written as "ME".
std::string AccessOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(support::win32::Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return "unreadable";
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  std::string sddl = text != nullptr ? support::win32::Narrow(text) : "";
  LocalFree(text);
  LocalFree(sd);
  const std::string me = CurrentUserSID();
  for (size_t at; (at = sddl.find(me)) != std::string::npos;) sddl.replace(at, me.size(), "ME");
  return sddl;
}

TEST(FileWindows, SecretsAndTheirNewFoldersAreOwnerOnly) {
  // As mode 0600 and 0700 elsewhere: the user alone, whatever the folder
  // around them lets others do; nothing inherited. Windows keeps the DACL as
  // given; Wine keeps a Unix mode instead (0600, 0700) and reports the DACL
  // it derives from it, SYSTEM added, and without a mode others may read it
  // would add Everyone (WD).
  auto private_file = [](const std::string& sddl) {
    return sddl == "D:P(A;;FA;;;ME)" || sddl == "D:(A;;FA;;;SY)(A;;FA;;;ME)";
  };
  auto private_folder = [](const std::string& sddl) {
    return sddl == "D:P(A;OICI;FA;;;ME)" || sddl == "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;ME)";
  };
  testlib::TempDir dir;
  const std::string folder = dir.File("new folder");
  client::Config cfg{.APIURL = "https://api.example.com", .Token = "t", .Org = {}, .path = {}};
  cfg.where.File = folder + "\\inner\\config.json";
  ASSERT_TRUE(cfg.Save());
  ASSERT_TRUE(cfg.Save());  // replaced: the new file is private too
  EXPECT_PRED1(private_folder, AccessOf(folder));
  EXPECT_PRED1(private_folder, AccessOf(folder + "\\inner"));
  EXPECT_PRED1(private_file, AccessOf(folder + "\\inner\\config.json"));

  // A VPN file written in a folder others may read; the folder keeps what
  // it had.
  ASSERT_TRUE(support::MkdirAll(dir.File("shared"), 0755));
  const std::string shared = AccessOf(dir.File("shared"));
  EXPECT_FALSE(private_folder(shared)) << shared;
  ASSERT_TRUE(support::WriteNewFileAtomic(dir.File("shared\\device.conf"), "key", support::TempName::Random(".d-")));
  EXPECT_PRED1(private_file, AccessOf(dir.File("shared\\device.conf")));
  EXPECT_EQ(AccessOf(dir.File("shared")), shared);
}

// Sets a DACL given as SDDL, with "ME" for the current user.
void SetAccess(const std::string& path, std::string sddl) {
  const std::string me = CurrentUserSID();
  for (size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, me);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(support::win32::Widen(sddl).c_str(),
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring wide = support::win32::Widen(path);
  EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
}

// The completion cache's rule: a folder of the user's own that no one else
// may write to, and a file no one else may read or write; a device is no
// file at all.
TEST(FileWindows, PrivateFoldersAndFilesAreTheUsersAlone) {
  testlib::TempDir dir;
  const std::string folder = dir.File("cache");
  ASSERT_TRUE(support::MkdirAll(folder, 0700));
  const std::string file = folder + "\\answers.json";
  ASSERT_TRUE(support::WriteNewFileAtomic(file, "{}", support::TempName::Random(".a-")));
  EXPECT_TRUE(support::CheckPrivateDir(folder)) << AccessOf(folder);
  auto read = support::ReadRegularFile(file, {.private_only = true});
  ASSERT_TRUE(read) << read.error().Message() << " " << AccessOf(file);
  EXPECT_EQ(*read, "{}");

  SetAccess(file, "D:P(A;;FA;;;ME)(A;;FR;;;WD)");
  read = support::ReadRegularFile(file, {.private_only = true});
  ASSERT_FALSE(read) << AccessOf(file);
  EXPECT_EQ(read.error().Message(), file + " is open to other users");
  EXPECT_TRUE(support::ReadRegularFile(file));  // only a private reading asks

  SetAccess(folder, "D:P(A;OICI;FA;;;ME)(A;OICI;FA;;;WD)");
  auto checked = support::CheckPrivateDir(folder);
  ASSERT_FALSE(checked) << AccessOf(folder);
  EXPECT_EQ(checked.error().Message(), folder + " is open to other users");
  // Others may look, not write.
  SetAccess(folder, "D:P(A;OICI;FA;;;ME)(A;OICI;FRFX;;;WD)");
  EXPECT_TRUE(support::CheckPrivateDir(folder)) << AccessOf(folder);

  auto device = support::ReadRegularFile("NUL");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().Message(), "open NUL: a device, not a regular file");
}

}  // namespace
