// The Secret Service against a session bus and a keyring daemon that each
// test starts for itself (testlib::KeyringBench), with a throw-away home:
// nothing of the user's session is seen or touched. Each keyring call is
// made by keyring_probe, in a process of its own, as the client's commands
// make them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testlib/keyring_bench.h"
#include "testlib/run.h"

namespace {

using namespace std::chrono_literals;

constexpr char kLocked[] = "locked: the keyring is locked and cannot be unlocked without a prompt\n";
constexpr char kNoEntry[] =
    "no-entry: the keyring holds no entry \"tarvolin: dana@example.com at https://api.example.com\"\n";

// The call failed with exactly `err` on standard error and printed nothing.
void expectFailure(const testlib::RunResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { TARVOLIN_NEED_KEYRING_BENCH(bench_); }

  // One keyring call of keyring_probe, on the bench unless told otherwise.
  testlib::RunResult Probe(const std::vector<std::string>& args, const std::string& input = "",
                           std::optional<testlib::RunOptions> options = std::nullopt) const {
    testlib::RunOptions o = options ? *options : bench_.Options();
    o.program = TARVOLIN_KEYRING_PROBE;
    o.stdin_data = input;
    return testlib::Run(args, o);
  }

  testlib::KeyringBench bench_;
};

constexpr char kURL[] = "https://api.example.com";
constexpr char kEmail[] = "dana@example.com";

TEST_F(SecretService, StoresReadsReplacesAndRemovesAnEntry) {
  const std::string token = "tv_3f9a0c1d7e5b42a8 é/+=";
  auto stored = Probe({"store", kURL, kEmail}, token);
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.err, "");
  auto read = Probe({"read", kURL, kEmail});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, token + "\n");

  // What the keyring's own tools show, in the daemon's throw-away home.
  testlib::KeyringItems found = bench_.Search(kURL, kEmail);
  ASSERT_EQ(found.unlocked.size(), 1u);
  EXPECT_EQ(found.locked.size(), 0u);
  EXPECT_EQ(bench_.Property(found.unlocked[0], "Label"),
            "(<'tarvolin: dana@example.com at https://api.example.com'>,)\n");
  std::string attributes = bench_.Property(found.unlocked[0], "Attributes");
  for (const char* pair :
       {"'api_url': 'https://api.example.com'", "'email': 'dana@example.com'", "'xdg:schema': 'tarvolin.Token'"}) {
    EXPECT_NE(attributes.find(pair), std::string::npos) << attributes;
  }
  EXPECT_TRUE(testlib::FileExists(bench_.Path("home/.local/share/keyrings/login.keyring")));

  // A second store replaces the entry.
  ASSERT_EQ(Probe({"store", kURL, kEmail}, "second").status, 0);
  EXPECT_EQ(Probe({"read", kURL, kEmail}).out, "second\n");
  EXPECT_EQ(bench_.Search(kURL, kEmail).unlocked.size(), 1u);

  auto removed = Probe({"remove", kURL, kEmail});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed\n");
  EXPECT_EQ(bench_.Search(kURL, kEmail).unlocked.size(), 0u);
  expectFailure(Probe({"read", kURL, kEmail}), kNoEntry);
  EXPECT_EQ(Probe({"remove", kURL, kEmail}).out, "absent\n");
}

TEST_F(SecretService, KeepsInstallationsAndAccountsApart) {
  const std::vector<std::pair<std::string, std::string>> accounts = {
      {"https://one.example.com", "dana@example.com"},
      {"https://one.example.com", "lee@example.com"},
      {"https://two.example.com", "dana@example.com"},
      {"https://two.example.com/", "dana@example.com"},  // compared as given
  };
  for (size_t i = 0; i < accounts.size(); i++) {
    ASSERT_EQ(Probe({"store", accounts[i].first, accounts[i].second}, "token-" + std::to_string(i)).status, 0);
  }
  for (size_t i = 0; i < accounts.size(); i++) {
    SCOPED_TRACE(accounts[i].first + " " + accounts[i].second);
    EXPECT_EQ(Probe({"read", accounts[i].first, accounts[i].second}).out, "token-" + std::to_string(i) + "\n");
  }
  EXPECT_EQ(Probe({"remove", accounts[1].first, accounts[1].second}).out, "removed\n");
  EXPECT_EQ(Probe({"read", accounts[1].first, accounts[1].second}).status, 1);
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(Probe({"read", accounts[i].first, accounts[i].second}).out, "token-" + std::to_string(i) + "\n");
  }
}

TEST_F(SecretService, AnEntryRemovedBehindTheClientsBackIsNoEntry) {
  ASSERT_EQ(Probe({"store", kURL, kEmail}, "t0k").status, 0);
  testlib::KeyringItems found = bench_.Search(kURL, kEmail);
  ASSERT_EQ(found.unlocked.size(), 1u);
  bench_.Call(found.unlocked[0], "org.freedesktop.Secret.Item.Delete", {});

  expectFailure(Probe({"read", kURL, kEmail}), kNoEntry);
  EXPECT_EQ(Probe({"remove", kURL, kEmail}).out, "absent\n");
}

// A locked collection is an error for every call, and stays locked: no call
// unlocks it, prompts, or removes the entry it cannot see into.
TEST_F(SecretService, ALockedKeyringIsAnErrorNeverAPrompt) {
  ASSERT_EQ(Probe({"store", kURL, kEmail}, "t0k").status, 0);
  bench_.LockLogin();
  ASSERT_EQ(bench_.Search(kURL, kEmail).locked.size(), 1u);

  for (const char* verb : {"store", "read", "remove"}) {
    SCOPED_TRACE(verb);
    expectFailure(Probe({verb, kURL, kEmail}, "other"), kLocked);
  }
  // The keyring is there all the same.
  auto reach = Probe({"reach", kURL, kEmail});
  EXPECT_EQ(reach.status, 0) << reach.err;
  testlib::KeyringItems found = bench_.Search(kURL, kEmail);
  EXPECT_EQ(found.unlocked.size(), 0u);
  EXPECT_EQ(found.locked.size(), 1u);
}

// A keyring daemon with no keyring yet would prompt for a password to make
// one: that too is kLocked.
TEST_F(SecretService, AKeyringWithoutACollectionIsAnErrorNeverAPrompt) {
  bench_.StopKeyring();
  const std::string fresh = bench_.Path("fresh");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  ASSERT_EQ(bench_.StartKeyring(fresh, false), "");
  expectFailure(Probe({"store", kURL, kEmail}, "t0k", bench_.Options(fresh)), kLocked);
  EXPECT_EQ(testlib::ListDir(fresh + "/.local/share/keyrings"), std::set<std::string>{});
}

TEST_F(SecretService, NoKeyringToAskIsUnreachable) {
  testlib::RunOptions no_address = bench_.Options();
  no_address.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;  // and no bus in XDG_RUNTIME_DIR, no display
  testlib::RunOptions no_socket = bench_.Options();
  no_socket.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bench_.Path("no-such-bus");
  struct Case {
    const char* name;
    testlib::RunOptions options;
    std::string err;  // how standard error starts
  };
  const Case cases[] = {
      {"no bus address", no_address, "unreachable: no D-Bus session bus: "},
      {"no bus at the address", no_socket, "unreachable: no D-Bus session bus: "},
      {"a bus without a keyring", bench_.Options(), "unreachable: no Secret Service on the D-Bus session bus: "},
  };
  bench_.StopKeyring();
  for (const Case& c : cases) {
    for (const char* verb : {"store", "read", "remove", "reach"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + verb);
      auto r = Probe({verb, kURL, kEmail}, "t0k", c.options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

// A keyring daemon that no longer answers (stopped here) holds a call
// until D-Bus gives up on it; an interrupt ends the wait at once.
TEST_F(SecretService, AnInterruptEndsAWaitOnAKeyringThatDoesNotAnswer) {
  bench_.PauseKeyring();
  testlib::RunOptions o = bench_.Options();
  o.program = TARVOLIN_KEYRING_PROBE;
  testlib::Process p({"--announce", "read", kURL, kEmail}, o);
  ASSERT_TRUE(p.WaitForStderr("asking\n", 10s));
  // The signal ends the call the same way whenever it comes; a moment's
  // pause lets it come while the call waits.
  std::this_thread::sleep_for(200ms);
  auto [r, took] = p.Interrupt(5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "asking\nerror: context canceled\n");
  EXPECT_LT(took, 1s) << "the call did not wake on the signal";
}

}  // namespace
