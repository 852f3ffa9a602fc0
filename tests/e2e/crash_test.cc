// What a SIGKILL at any moment of attach-node, login or vpn add leaves
// behind: every file of kept state holds its whole old or its whole new
// content, with its mode (a new VPN configuration is there whole or not at
// all), and the next run clears away the temporary files of the killed one.
// What a failing call (full disk, read-only folder, failed flush) leaves: the
// same whole files, the command's own error, and no temporary file.
// And the order of calls that makes it so: host state is flushed to stable
// storage before its rename, the client's configuration is not.
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/error.h"
#include "testlib/cli_fixture.h"
#include "testlib/fail_calls.h"
#include "testlib/trace.h"

namespace {

using namespace std::chrono_literals;
using testlib::FailCall;
using testlib::FileCall;
using testlib::TraceResult;

constexpr char kEnroll[] = "/v1/nodes/enroll";
constexpr char kEnrolled[] = R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"web-1",)"
                             R"("org_id":"11111111-2222-3333-4444-555555555555"})";
constexpr char kSignedIn[] = R"({"token":"tok-1","user":{"email":"ada@example.com"},"orgs":[{"slug":"first"}]})";
constexpr char kAnswers[] = "ada@example.com\npw\n";
constexpr char kVPNConfig[] = "[Interface]\nPrivateKey = cFJpdmF0ZUtleQ==\nAddress = 10.8.0.2/32\n";

// Each crash loop kills at most this many runs and stops after this long.
constexpr size_t kMaxKills = 400;
constexpr auto kTimeLimit = 90s;

// One file of kept state: its mode and how its whole new content looks.
struct Target {
  std::string name;
  unsigned mode;
  std::function<bool(const std::string&)> whole_new;
};

// One PEM block with the label, whole to its last line break.
std::function<bool(const std::string&)> pem(const std::string& label) {
  return [label](const std::string& text) {
    return std::regex_match(text, std::regex("-----BEGIN " + label + "-----\n([A-Za-z0-9+/=]{1,64}\n)+-----END " +
                                             label + "-----\n"));
  };
}

class Crash : public testlib::CLITest {
 protected:
  void SetUp() override {
    api_.OnJSON("POST", kEnroll, 201, kEnrolled);
    api_.OnJSON("POST", "/v1/auth/login", 200, kSignedIn);
  }

  std::vector<std::string> AttachNode() const {
    return {"attach-node", "--token",   "tok-1",     "--api",       api_.URL(), "--name",
            "web-1",       "--address", "10.0.0.11", "--cpu",       "1000",     "--memory",
            "1024",        "--storage", "10",        "--state-dir", state_};
  }
  std::vector<std::string> Login() const { return {"login", "--api-url", api_.URL()}; }
  testlib::RunOptions Options() const {
    return signed_in_ ? *signed_in_ : testlib::RunOptions{.config = config_, .stdin_data = kAnswers};
  }

  TraceResult Traced(const std::vector<std::string>& args, const std::string& folder, size_t kill_at = 0) const {
    return testlib::RunTraced(args, {.folder = folder, .kill_at = kill_at, .run = Options()});
  }

  // Puts the old state in place (and nothing else), kills the run at its
  // 1st, 2nd, ... change to the folder and checks what is left each time,
  // until a run completes. A file that is `never_replaced` makes the next
  // run fail once it is there, and that run must still clear the leftovers.
  void KillAtEveryStep(const std::vector<std::string>& args, const std::string& folder,
                       const std::map<std::string, std::string>& old, const std::vector<Target>& targets,
                       const std::regex& temp_name, bool never_replaced = false) {
    const auto start = std::chrono::steady_clock::now();
    bool completed = false;
    std::set<std::string> killed_before_rename;
    for (size_t n = 1; n <= kMaxKills && std::chrono::steady_clock::now() - start < kTimeLimit; ++n) {
      SCOPED_TRACE("killed at change " + std::to_string(n));
      std::filesystem::remove_all(folder);
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      for (const Target& t : targets) {
        if (!old.contains(t.name)) continue;
        testlib::WriteFile(folder + "/" + t.name, old.at(t.name));
        ASSERT_EQ(chmod((folder + "/" + t.name).c_str(), t.mode), 0);
      }

      TraceResult traced = Traced(args, folder, n);
      ASSERT_FALSE(traced.run.timed_out);
      if (!traced.killed) {
        EXPECT_EQ(traced.run.status, 0) << traced.run.err;
        ExpectWhole(folder, targets, {}, temp_name, false);
        completed = true;
        break;
      }
      const FileCall& last = traced.calls.back();
      SCOPED_TRACE("before " + last.name + " " + last.path + " " + last.to);
      if (last.name.starts_with("rename") || last.name.starts_with("link")) {
        killed_before_rename.insert(last.to.substr(last.to.find_last_of('/') + 1));
      }
      ExpectWhole(folder, targets, old, temp_name, true);
      if (HasFailure()) return;

      // The next run completes and takes the leftovers away.
      const bool installed = std::all_of(targets.begin(), targets.end(),
                                         [&](const Target& t) { return testlib::FileExists(folder + "/" + t.name); });
      testlib::RunResult next = testlib::Run(args, Options());
      if (never_replaced && installed) {
        ASSERT_EQ(next.status, 1) << next.err;
        EXPECT_NE(next.err.find(": file exists); it is printed above"), std::string::npos) << next.err;
      } else {
        ASSERT_EQ(next.status, 0) << next.err;
      }
      ExpectWhole(folder, targets, {}, temp_name, false);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(completed) << "no run completed within " << kMaxKills << " kills and the time limit";
    // The moment that matters most was among them for every file: the tracer
    // saw the renames.
    for (const Target& t : targets) EXPECT_TRUE(killed_before_rename.contains(t.name)) << t.name;
  }

  // Every target holds its old content or its whole new one, with its mode;
  // anything else in the folder is a temporary file of the writer, private
  // unless it holds a certificate, and only while `leftovers` are allowed.
  static void ExpectWhole(const std::string& folder, const std::vector<Target>& targets,
                          const std::map<std::string, std::string>& old, const std::regex& temp_name,
                          bool leftovers) {
    std::set<std::string> names = testlib::ListDir(folder);
    for (const Target& t : targets) {
      SCOPED_TRACE(t.name);
      const std::string path = folder + "/" + t.name;
      if (!names.erase(t.name)) {
        // Only a file that was not there before may still be missing.
        EXPECT_TRUE(leftovers && !old.contains(t.name)) << "missing";
        continue;
      }
      const std::string text = testlib::ReadFile(path);
      const bool is_old = old.contains(t.name) && old.at(t.name) == text;
      EXPECT_TRUE(is_old || t.whole_new(text)) << "neither the old nor a whole new content:\n" << text;
      EXPECT_EQ(testlib::FileMode(path), t.mode);
    }
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(leftovers) << "a temporary file outlived a complete run";
      EXPECT_TRUE(std::regex_match(name, temp_name)) << "not a temporary file of the writer";
      const unsigned mode = testlib::FileMode(folder + "/" + name);
      const bool secret = testlib::ReadFile(folder + "/" + name).find("PRIVATE KEY") != std::string::npos;
      EXPECT_TRUE(mode == 0600 || (mode == 0644 && !secret)) << std::oct << mode;
    }
  }

  const std::string state_ = testlib::Canonical(dir_.File("node"));
  const std::string folder_ = testlib::Canonical(dir_.path());
  // Set for commands that need a signed-in configuration.
  std::optional<testlib::RunOptions> signed_in_;

  // A command that writes kept state, and that state: its folder, the old
  // content each file starts with (none for a missing one), the files the
  // run writes, and the names of its writer's temporary files.
  struct Command {
    std::vector<std::string> args;
    testlib::RunOptions options;
    std::string folder;
    std::map<std::string, std::string> old;
    std::vector<Target> targets;
    std::regex temp_name;
  };

  // An earlier identity whose certificate was lost: the run makes a whole
  // new one, replacing both keys, and replaces node.json.
  Command NodeCommand() {
    EXPECT_EQ(testlib::Run(AttachNode(), Options()).status, 0);
    std::map<std::string, std::string> old = {
        {"delivery.key", testlib::ReadFile(state_ + "/delivery.key")},
        {"identity.key", testlib::ReadFile(state_ + "/identity.key")},
        {"node.json", "{\n  \"node_id\": \"an earlier node\"\n}\n"},
    };
    const std::regex node_json(
        "\\{\n"
        "  \"node_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
        "  \"node_name\": \"web-1\",\n"
        "  \"org_id\": \"11111111-2222-3333-4444-555555555555\",\n"
        "  \"lease_id\": \"00000000-0000-0000-0000-000000000000\",\n"
        "  \"api_url\": \"" +
        api_.URL() +
        "\",\n"
        "  \"attached_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n"
        "\\}\n");
    auto fresh_key = [old](const std::string& name) {
      return [old, name](const std::string& text) { return pem("PRIVATE KEY")(text) && text != old.at(name); };
    };
    return {AttachNode(),
            Options(),
            state_,
            old,
            {
                {"delivery.key", 0600, fresh_key("delivery.key")},
                {"identity.key", 0600, fresh_key("identity.key")},
                {"identity.crt", 0644, pem("CERTIFICATE")},
                {"node.json", 0600,
                 [node_json](const std::string& text) { return std::regex_match(text, node_json); }},
            },
            std::regex(R"(\.(nodeid|node\.json)-[0-9a-f]{12})")};
  }

  Command LoginCommand() const {
    const std::string fresh =
        "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"token\": \"tok-1\",\n  \"org\": \"first\"\n}\n";
    return {Login(),
            Options(),
            folder_,
            {{"config.json", "{\n  \"api_url\": \"https://old.example.com\",\n  \"token\": \"old-token\"\n}\n"}},
            {{"config.json", 0600, [fresh](const std::string& text) { return text == fresh; }}},
            std::regex(R"(config\.json\.tmp)")};
  }

  // A new device's configuration, in a folder of its own.
  Command VPNCommand() {
    api_.OnJSON("POST", "/v1/orgs/acme/vpn/devices", 201,
                R"({"device":{"id":"d9","name":"laptop","address":"10.8.0.2"},)"
                R"("config":"[Interface]\nPrivateKey = cFJpdmF0ZUtleQ==\nAddress = 10.8.0.2/32\n"})");
    signed_in_ = Signed();
    const std::string vpn = testlib::Canonical(dir_.File("vpn"));
    return {{"vpn", "add", "laptop", "--out", vpn + "/acme-laptop.conf"},
            *signed_in_,
            vpn,
            {},
            {{"acme-laptop.conf", 0600, [](const std::string& text) { return text == kVPNConfig; }}},
            std::regex(R"(\.acme-laptop\.conf-[0-9a-f]{12})")};
  }

  // One file-system call made to fail in a run of the command.
  struct FailCase {
    std::vector<FailCall> fail;
    std::string path_text;        // only calls on paths holding this are counted
    std::string err;              // the whole of standard error; empty for a run that succeeds
    std::set<std::string> fresh;  // files that hold their new content; the others keep their old one
  };

  // Runs the command from its old state once per case, with the case's call
  // failing, and checks the error line and the files left. A command that
  // `shows_config` (vpn add) prints the configuration it could not save.
  void ExpectFailingCalls(const Command& k, std::span<const FailCase> cases, bool shows_config = false) {
    for (const FailCase& c : cases) {
      SCOPED_TRACE(c.fail.front().call + " " + std::to_string(c.fail.front().nth) + " on " + c.path_text + ": " +
                   std::strerror(c.fail.front().err));
      std::filesystem::remove_all(k.folder);
      ASSERT_EQ(mkdir(k.folder.c_str(), 0700), 0);
      for (const Target& t : k.targets) {
        if (!k.old.contains(t.name)) continue;
        testlib::WriteFile(k.folder + "/" + t.name, k.old.at(t.name));
        ASSERT_EQ(chmod((k.folder + "/" + t.name).c_str(), t.mode), 0);
      }
      testlib::RunOptions options = k.options;
      testlib::FailCalls(options, c.fail, c.path_text);
      const testlib::RunResult r = testlib::Run(k.args, options);
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
      // The temporary file's random name in the node's messages is left out:
      // an error that ends the case's text with "-" must go on with that name
      // and the system's reason.
      if (c.err.ends_with("-")) {
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_TRUE(std::regex_match(r.err.substr(std::min(c.err.size(), r.err.size())),
                                     std::regex("[0-9a-f]{12}( " + k.folder + "/[a-z.]+)?: " +
                                                support::Error::FromErrno(c.fail.back().err).Message() + "\n")))
            << r.err;
      } else {
        EXPECT_EQ(r.err, c.err);
      }
      if (shows_config && !c.err.empty()) {
        EXPECT_EQ(r.out, kVPNConfig) << "the configuration is shown once";
      }
      if (shows_config && c.err.empty()) {
        EXPECT_TRUE(r.out.starts_with("Added laptop at 10.8.0.2.")) << r.out;
      }

      std::set<std::string> names = testlib::ListDir(k.folder);
      for (const Target& t : k.targets) {
        SCOPED_TRACE(t.name);
        const std::string path = k.folder + "/" + t.name;
        const bool there = names.erase(t.name) > 0;
        if (c.fresh.contains(t.name)) {
          ASSERT_TRUE(there);
          EXPECT_TRUE(t.whole_new(testlib::ReadFile(path)));
          EXPECT_EQ(testlib::FileMode(path), t.mode);
        } else if (k.old.contains(t.name)) {
          ASSERT_TRUE(there);
          EXPECT_EQ(testlib::ReadFile(path), k.old.at(t.name));
          EXPECT_EQ(testlib::FileMode(path), t.mode);
        } else {
          EXPECT_FALSE(there);
        }
      }
      names.erase("vpn");
      names.erase("node");
      EXPECT_TRUE(names.empty()) << "left behind: " << *names.begin();
    }
  }
};

TEST_F(Crash, AttachNodeKilledAnywhereLeavesWholeFiles) {
  const Command c = NodeCommand();
  KillAtEveryStep(c.args, c.folder, c.old, c.targets, c.temp_name);
}

TEST_F(Crash, LoginKilledAnywhereLeavesAWholeConfiguration) {
  const Command c = LoginCommand();
  KillAtEveryStep(c.args, c.folder, c.old, c.targets, c.temp_name);
}

TEST_F(Crash, VPNAddKilledAnywhereLeavesNoFileOrTheWholeOne) {
  const Command c = VPNCommand();
  KillAtEveryStep(c.args, c.folder, c.old, c.targets, c.temp_name, true);
}

// A full disk, a read-only folder or a device that fails to flush, at each
// step of each file's write: the command fails with its own error, every
// file holds its whole old content (or is still missing) or its whole new
// one, with its mode, and no temporary file is left behind.
TEST_F(Crash, FailingCallsOnTheConfiguration) {
  // Replaced with one rename, no flush.
  const Command login = LoginCommand();
  const std::string config_tmp = "error: writing " + login.folder + "/config.json.tmp: ";
  const FailCase kCases[] = {
      {{{"open", 1, EROFS}}, "config.json.tmp", config_tmp + "read-only file system\n", {}},
      {{{"fchmod", 1, EPERM}}, "config.json.tmp", config_tmp + "operation not permitted\n", {}},
      {{{"write", 1, ENOSPC}}, "config.json.tmp", config_tmp + "no space left on device\n", {}},
      {{{"close", 1, EIO}}, "config.json.tmp", config_tmp + "input/output error\n", {}},
      {{{"rename", 1, EROFS}},
       "config.json.tmp",
       "error: replacing " + login.folder + "/config.json: read-only file system\n",
       {}},
  };
  ExpectFailingCalls(login, kCases);
}

// The identity files, then node.json after the enrolment. The random part
// of a temporary name is left out of the expected line ("...-").
TEST_F(Crash, FailingCallsOnHostState) {
  const Command node = NodeCommand();
  const std::set<std::string> keys = {"delivery.key", "identity.key", "identity.crt"};
  const std::string& state = node.folder;
  const std::string identity = "error: attach-node: preparing this host's identity: ";
  const FailCase kCases[] = {
      {{{"open", 1, EROFS}},
       ".nodeid-",
       identity + "creating a temporary file for delivery.key: open " + state + "/.nodeid-*: read-only file system\n",
       {}},
      {{{"fchmod", 1, EPERM}},
       ".nodeid-",
       identity + "setting the mode on delivery.key: chmod " + state + "/.nodeid-",
       {}},
      {{{"write", 2, ENOSPC}},
       ".nodeid-",
       identity + "writing identity.key: write " + state + "/.nodeid-",
       {"delivery.key"}},
      {{{"fsync", 3, EIO}},
       ".nodeid-",
       identity + "flushing identity.crt: sync " + state + "/.nodeid-",
       {"delivery.key", "identity.key"}},
      {{{"close", 2, EIO}},
       ".nodeid-",
       identity + "closing identity.key: close " + state + "/.nodeid-",
       {"delivery.key"}},
      {{{"rename", 1, EROFS}}, ".nodeid-", identity + "installing delivery.key: rename " + state + "/.nodeid-", {}},
      {{{"open", 1, ENOSPC}},
       ".node.json-",
       "error: attach-node: creating a temporary node.json: open " + state +
           "/.node.json-*: no space left on device\n",
       keys},
      {{{"fchmod", 1, EPERM}},
       ".node.json-",
       "error: attach-node: setting the mode on node.json: chmod " + state + "/.node.json-",
       keys},
      {{{"write", 1, ENOSPC}},
       ".node.json-",
       "error: attach-node: writing node.json: write " + state + "/.node.json-",
       keys},
      {{{"fsync", 1, EIO}},
       ".node.json-",
       "error: attach-node: flushing node.json: sync " + state + "/.node.json-",
       keys},
      {{{"close", 1, EIO}},
       ".node.json-",
       "error: attach-node: closing node.json: close " + state + "/.node.json-",
       keys},
      {{{"rename", 1, EIO}},
       ".node.json-",
       "error: attach-node: installing node.json: rename " + state + "/.node.json-",
       keys},
  };
  ExpectFailingCalls(node, kCases);
}

// A new file or none, and the configuration printed when it is none.
TEST_F(Crash, FailingCallsOnAVPNConfiguration) {
  const Command vpn = VPNCommand();
  const std::string conf = vpn.folder + "/acme-laptop.conf";
  const std::string saved = "error: could not save the configuration to " + conf + " (";
  const std::string shown = "); it is printed above, and cannot be shown again\n";
  const FailCase kCases[] = {
      {{{"open", 1, EROFS}}, ".acme-laptop.conf-", saved + "open " + conf + ": read-only file system" + shown, {}},
      {{{"fchmod", 1, EPERM}}, ".acme-laptop.conf-", saved + "chmod " + conf + ": operation not permitted" + shown, {}},
      {{{"write", 1, ENOSPC}}, ".acme-laptop.conf-", saved + "write " + conf + ": no space left on device" + shown, {}},
      {{{"fsync", 1, EIO}}, ".acme-laptop.conf-", saved + "sync " + conf + ": input/output error" + shown, {}},
      {{{"close", 1, EIO}}, ".acme-laptop.conf-", saved + "close " + conf + ": input/output error" + shown, {}},
      {{{"renameat2", 1, EIO}}, ".acme-laptop.conf-", saved + "open " + conf + ": input/output error" + shown, {}},
      // A file system without RENAME_NOREPLACE: a second name, then the
      // temporary one goes.
      {{{"renameat2", 1, EINVAL}}, ".acme-laptop.conf-", "", {"acme-laptop.conf"}},
      {{{"renameat2", 1, EINVAL}, {"link", 1, EIO}},
       ".acme-laptop.conf-",
       saved + "open " + conf + ": input/output error" + shown,
       {}},
      // The folder's flush, after the file's own.
      {{{"fsync", 2, EIO}}, vpn.folder, saved + "sync " + conf + ": input/output error" + shown, {}},
  };
  ExpectFailingCalls(vpn, kCases, true);
}

// Host state must survive a power cut: its data reaches stable storage before
// the rename makes it the file. The client's configuration is only replaced
// by a rename: losing a sign-in to a power cut costs a new sign-in.
TEST_F(Crash, HostStateIsFlushedBeforeItsRenameTheConfigurationIsNot) {
  const TraceResult attach = Traced(AttachNode(), state_);
  ASSERT_EQ(attach.run.status, 0) << attach.run.err;
  const TraceResult login = Traced(Login(), folder_);
  ASSERT_EQ(login.run.status, 0) << login.run.err;

  struct Case {
    const TraceResult& run;
    std::string target;
    bool flushed;
  };
  const Case kCases[] = {
      {attach, state_ + "/delivery.key", true}, {attach, state_ + "/identity.key", true},
      {attach, state_ + "/identity.crt", true}, {attach, state_ + "/node.json", true},
      {login, folder_ + "/config.json", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const std::vector<FileCall>& calls = c.run.calls;
    auto installs = std::find_if(calls.begin(), calls.end(),
                                 [&](const FileCall& k) { return k.name.starts_with("rename") && k.to == c.target; });
    ASSERT_NE(installs, calls.end()) << "no rename installs it";
    const std::string temp = installs->path;
    auto on_temp = [&](std::initializer_list<const char*> names) {
      std::vector<size_t> at;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].path != temp) continue;
        for (const char* name : names) {
          if (calls[i].name == name) at.push_back(i);
        }
      }
      return at;
    };
    const size_t rename_at = static_cast<size_t>(installs - calls.begin());
    const auto writes = on_temp({"write", "pwrite64", "writev", "pwritev"});
    const auto flushes = on_temp({"fsync", "fdatasync"});
    const auto closes = on_temp({"close"});
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_LT(writes.back(), closes[0]);
    EXPECT_LT(closes[0], rename_at);
    if (c.flushed) {
      EXPECT_EQ(flushes.size(), 1u) << "not flushed";
      if (!flushes.empty()) {
        EXPECT_LT(writes.back(), flushes[0]);
        EXPECT_LT(flushes[0], closes[0]);
      }
    } else {
      EXPECT_TRUE(flushes.empty()) << "flushed";
    }
  }
}

}  // namespace
