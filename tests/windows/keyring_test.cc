// The Credential Manager (under Wine, which keeps its entries in the
// prefix's registry): an entry stored, read, replaced and removed, as the
// system's own calls see it; installations and accounts apart; an entry
// removed behind the client's back. The URLs name this run, so that entries
// left in the prefix by an earlier run that died never meet this one's.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyring/keyring.h"
#include "support/context.h"
#include "support/win32.h"

namespace keyring {
namespace {

std::string runURL(const std::string& host) {
  return "https://" + host + ".example.com/run-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// The credential as the system holds it, or null.
CREDENTIALW* systemRead(const Account& who) {
  CREDENTIALW* found = nullptr;
  if (!CredReadW(support::win32::Widen(Label(who)).c_str(), CRED_TYPE_GENERIC, 0, &found)) return nullptr;
  return found;
}

class CredentialManager : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const Account& who : made_) (void)Remove(ctx_, who);
  }
  Account Make(const std::string& host, const std::string& email) {
    made_.push_back({.APIURL = runURL(host), .Email = email});
    return made_.back();
  }

  support::Context ctx_;
  std::vector<Account> made_;
};

TEST_F(CredentialManager, StoresReadsReplacesAndRemovesAnEntry) {
  const Account who = Make("api", "dana@example.com");
  const std::string token = "tv_3f9a0c1d7e5b42a8 é/+=";
  auto reached = Reach(ctx_);
  EXPECT_TRUE(reached) << reached.error().Message();
  ASSERT_TRUE(Store(ctx_, who, token));
  auto read = Read(ctx_, who);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, token);

  // What the system's own calls see: a generic credential named by the
  // label, the e-mail as its user, the token's bytes as they are.
  CREDENTIALW* cred = systemRead(who);
  ASSERT_NE(cred, nullptr);
  EXPECT_EQ(support::win32::Narrow(cred->TargetName), "tarvolin: dana@example.com at " + who.APIURL);
  EXPECT_EQ(support::win32::Narrow(cred->UserName), "dana@example.com");
  EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize), token);
  CredFree(cred);

  ASSERT_TRUE(Store(ctx_, who, "second"));
  EXPECT_EQ(*Read(ctx_, who), "second");

  auto removed = Remove(ctx_, who);
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(systemRead(who), nullptr);
  auto gone = Read(ctx_, who);
  ASSERT_FALSE(gone);
  EXPECT_EQ(FindFailure(gone.error()), Failure::kNoEntry);
  EXPECT_EQ(gone.error().Message(), "the keyring holds no entry \"" + Label(who) + "\"");
  EXPECT_FALSE(*Remove(ctx_, who));
}

TEST_F(CredentialManager, KeepsInstallationsAndAccountsApart) {
  const std::vector<Account> accounts = {
      Make("one", "dana@example.com"),
      Make("one", "lee@example.com"),
      Make("two", "dana@example.com"),
  };
  for (size_t i = 0; i < accounts.size(); i++) ASSERT_TRUE(Store(ctx_, accounts[i], "token-" + std::to_string(i)));
  for (size_t i = 0; i < accounts.size(); i++) EXPECT_EQ(*Read(ctx_, accounts[i]), "token-" + std::to_string(i));
  EXPECT_TRUE(*Remove(ctx_, accounts[1]));
  EXPECT_EQ(FindFailure(Read(ctx_, accounts[1]).error()), Failure::kNoEntry);
  EXPECT_EQ(*Read(ctx_, accounts[0]), "token-0");
  EXPECT_EQ(*Read(ctx_, accounts[2]), "token-2");
}

TEST_F(CredentialManager, AnEntryRemovedBehindTheClientsBackIsNoEntry) {
  const Account who = Make("api", "dana@example.com");
  ASSERT_TRUE(Store(ctx_, who, "t0k"));
  ASSERT_TRUE(CredDeleteW(support::win32::Widen(Label(who)).c_str(), CRED_TYPE_GENERIC, 0));
  auto r = Read(ctx_, who);
  ASSERT_FALSE(r);
  EXPECT_EQ(FindFailure(r.error()), Failure::kNoEntry);
  EXPECT_FALSE(*Remove(ctx_, who));
}

}  // namespace
}  // namespace keyring
