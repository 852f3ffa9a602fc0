// The Secret Service against a session bus and a keyring daemon that each
// test starts for itself (dbus-daemon and gnome-keyring-daemon), with a
// throw-away home and XDG folders: nothing of the user's session is seen or
// touched. Each keyring call is made by keyring_probe, in a process of its
// own, as the client's commands make them. The daemons are stopped by their
// pids at the end of each test.
//
// Where the daemons are not installed or cannot start the tests skip and
// say why; under CI (which installs them through scripts/deps) that is a
// failure instead.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testlib/run.h"

namespace {

using namespace std::chrono_literals;

constexpr char kBusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";
constexpr char kGdbus[] = "/usr/bin/gdbus";
constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kLocked[] = "locked: the keyring is locked and cannot be unlocked without a prompt\n";
constexpr char kNoEntry[] =
    "no-entry: the keyring holds no entry \"tarvolin: dana@example.com at https://api.example.com\"\n";

// The call failed with exactly `err` on standard error and printed nothing.
void expectFailure(const testlib::RunResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

// A session bus of the test's own, on a socket in its folder. It names no
// folder of services to start on demand, so that a bus without a keyring
// daemon stays without one.
std::string busConfig(const std::string& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// The items a search of the Secret Service found, as gdbus prints them:
// "([objectpath '/…/1'], @ao [])" holds the unlocked ones, then the locked.
struct Found {
  std::vector<std::string> unlocked, locked;
};

std::vector<std::string> paths(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex path("'(/org/freedesktop/secrets/[^']+)'");
  for (std::sregex_iterator i(text.begin(), text.end(), path), end; i != end; ++i) out.push_back((*i)[1]);
  return out;
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kBusDaemon, kKeyringDaemon, kGdbus}) {
      if (access(tool, X_OK) != 0) return unavailable(std::string(tool) + " is not installed");
    }
    for (const char* dir : {"/home", "/run"}) ASSERT_EQ(mkdir((root_.path() + dir).c_str(), 0700), 0);
    testlib::WriteFile(root_.File("bus.conf"), busConfig(socket_));
    testlib::RunOptions options = Options();
    options.program = kBusDaemon;
    bus_ = std::make_unique<testlib::Process>(std::vector<std::string>{"--config-file=" + root_.File("bus.conf"),
                                                                       "--nofork", "--print-address=1"},
                                              options);
    if (!bus_->WaitForStdout("\n", 10s)) return unavailable("dbus-daemon did not start: " + bus_->Wait(1s).err);
    if (std::string why = StartKeyring(root_.File("home"), true); !why.empty()) return unavailable(why);
  }

  void TearDown() override {
    StopKeyring();
    stop(bus_);
  }

  // The environment of every process of the test: the throw-away home and
  // XDG folders, and the test's own bus.
  testlib::RunOptions Options(const std::string& home = "") const {
    const std::string h = home.empty() ? root_.File("home") : home;
    return {.config = root_.File("config.json"),
            .env = {{"HOME", h},
                    {"XDG_RUNTIME_DIR", root_.File("run")},
                    {"XDG_DATA_HOME", h + "/.local/share"},
                    {"XDG_CONFIG_HOME", h + "/.config"},
                    {"XDG_CACHE_HOME", h + "/.cache"},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_}}};
  }

  // Starts the keyring daemon on the bus with `home` as its home, its login
  // keyring unlocked with a password (made with it when there is none yet)
  // or, without `unlock`, left as it is; waits until it answers on the bus.
  // Returns why it did not, or "".
  std::string StartKeyring(const std::string& home, bool unlock) {
    testlib::RunOptions options = Options(home);
    options.program = kKeyringDaemon;
    std::vector<std::string> args = {"--foreground", "--components=secrets"};
    if (unlock) {
      args.push_back("--unlock");
      options.stdin_data = "test password";
    }
    keyring_ = std::make_unique<testlib::Process>(args, options);
    keyring_->CloseStdin();  // the end of the password
    auto waited = Tool(kGdbus, {"wait", "--session", "--timeout", "10", kSecrets});
    if (waited.status != 0) return "gnome-keyring-daemon did not start: " + waited.err + keyring_->Wait(1s).err;
    return "";
  }

  void StopKeyring() { stop(keyring_); }

  // One keyring call of keyring_probe.
  testlib::RunResult Probe(const std::vector<std::string>& args, const std::string& input = "",
                           std::optional<testlib::RunOptions> options = std::nullopt) const {
    testlib::RunOptions o = options ? *options : Options();
    o.program = TARVOLIN_KEYRING_PROBE;
    o.stdin_data = input;
    return testlib::Run(args, o);
  }

  // Runs a program on the bus (gdbus) and waits for it.
  testlib::RunResult Tool(const char* program, const std::vector<std::string>& args) const {
    testlib::RunOptions o = Options();
    o.program = program;
    return testlib::Run(args, o);
  }

  // A method of the Secret Service called by another program on the bus,
  // as the keyring's own tools call it; its answer as gdbus prints it.
  std::string Call(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
    std::vector<std::string> call = {"call",          "--session", "--dest",   kSecrets,
                                     "--object-path", object,      "--method", method};
    call.insert(call.end(), args.begin(), args.end());
    auto r = Tool(kGdbus, call);
    EXPECT_EQ(r.status, 0) << method << ": " << r.err;
    return r.out;
  }

  // The items whose attributes say the URL and the e-mail, whoever made them.
  Found Search(const std::string& url, const std::string& email) {
    std::string out = Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                           {"{'api_url': '" + url + "', 'email': '" + email + "'}"});
    size_t split = out.find("], ");
    if (split == std::string::npos) return {};
    return {paths(out.substr(0, split)), paths(out.substr(split))};
  }

  std::string Property(const std::string& item, const std::string& name) {
    return Call(item, "org.freedesktop.DBus.Properties.Get", {"org.freedesktop.Secret.Item", name});
  }

  void LockLogin() {
    Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
         {"['/org/freedesktop/secrets/collection/login']"});
  }

  testlib::TempDir root_;
  const std::string socket_ = root_.File("bus");
  std::unique_ptr<testlib::Process> bus_, keyring_;

 private:
  void unavailable(const std::string& why) {
    if (std::getenv("CI") != nullptr) FAIL() << why;
    GTEST_SKIP() << why;
  }

  // Ends a daemon by its pid (SIGTERM, and SIGCONT for one a test stopped)
  // and reaps it.
  static void stop(std::unique_ptr<testlib::Process>& daemon) {
    if (!daemon) return;
    daemon->Signal(SIGTERM);
    daemon->Signal(SIGCONT);
    EXPECT_FALSE(daemon->Wait(10s).timed_out) << "a daemon outlived SIGTERM";
    daemon.reset();
  }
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
  Found found = Search(kURL, kEmail);
  ASSERT_EQ(found.unlocked.size(), 1u);
  EXPECT_EQ(found.locked.size(), 0u);
  EXPECT_EQ(Property(found.unlocked[0], "Label"), "(<'tarvolin: dana@example.com at https://api.example.com'>,)\n");
  std::string attributes = Property(found.unlocked[0], "Attributes");
  for (const char* pair :
       {"'api_url': 'https://api.example.com'", "'email': 'dana@example.com'", "'xdg:schema': 'tarvolin.Token'"}) {
    EXPECT_NE(attributes.find(pair), std::string::npos) << attributes;
  }
  EXPECT_TRUE(testlib::FileExists(root_.File("home/.local/share/keyrings/login.keyring")));

  // A second store replaces the entry.
  ASSERT_EQ(Probe({"store", kURL, kEmail}, "second").status, 0);
  EXPECT_EQ(Probe({"read", kURL, kEmail}).out, "second\n");
  EXPECT_EQ(Search(kURL, kEmail).unlocked.size(), 1u);

  auto removed = Probe({"remove", kURL, kEmail});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed\n");
  EXPECT_EQ(Search(kURL, kEmail).unlocked.size(), 0u);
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
  Found found = Search(kURL, kEmail);
  ASSERT_EQ(found.unlocked.size(), 1u);
  Call(found.unlocked[0], "org.freedesktop.Secret.Item.Delete", {});

  expectFailure(Probe({"read", kURL, kEmail}), kNoEntry);
  EXPECT_EQ(Probe({"remove", kURL, kEmail}).out, "absent\n");
}

// A locked collection is an error for every call, and stays locked: no call
// unlocks it, prompts, or removes the entry it cannot see into.
TEST_F(SecretService, ALockedKeyringIsAnErrorNeverAPrompt) {
  ASSERT_EQ(Probe({"store", kURL, kEmail}, "t0k").status, 0);
  LockLogin();
  ASSERT_EQ(Search(kURL, kEmail).locked.size(), 1u);

  for (const char* verb : {"store", "read", "remove"}) {
    SCOPED_TRACE(verb);
    expectFailure(Probe({verb, kURL, kEmail}, "other"), kLocked);
  }
  Found found = Search(kURL, kEmail);
  EXPECT_EQ(found.unlocked.size(), 0u);
  EXPECT_EQ(found.locked.size(), 1u);
}

// A keyring daemon with no keyring yet would prompt for a password to make
// one: that too is kLocked.
TEST_F(SecretService, AKeyringWithoutACollectionIsAnErrorNeverAPrompt) {
  StopKeyring();
  const std::string fresh = root_.File("fresh");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  ASSERT_EQ(StartKeyring(fresh, false), "");
  expectFailure(Probe({"store", kURL, kEmail}, "t0k", Options(fresh)), kLocked);
  EXPECT_EQ(testlib::ListDir(fresh + "/.local/share/keyrings"), std::set<std::string>{});
}

TEST_F(SecretService, NoKeyringToAskIsUnreachable) {
  testlib::RunOptions no_address = Options();
  no_address.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;  // and no bus in XDG_RUNTIME_DIR, no display
  testlib::RunOptions no_socket = Options();
  no_socket.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + root_.File("no-such-bus");
  struct Case {
    const char* name;
    testlib::RunOptions options;
    std::string err;  // how standard error starts
  };
  const Case cases[] = {
      {"no bus address", no_address, "unreachable: no D-Bus session bus: "},
      {"no bus at the address", no_socket, "unreachable: no D-Bus session bus: "},
      {"a bus without a keyring", Options(), "unreachable: no Secret Service on the D-Bus session bus: "},
  };
  StopKeyring();
  for (const Case& c : cases) {
    for (const char* verb : {"store", "read", "remove"}) {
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
  keyring_->Signal(SIGSTOP);
  testlib::RunOptions o = Options();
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
