/*
 * Runs a private session bus and keyring daemon below a temporary folder and queries them through
 * gdbus. The constructor checks the tools, writes the bus configuration, starts the bus and then
 * the keyring; the first step that fails leaves its reason in unavailable_ and ends the setup.
 * Options() gives the daemons, gdbus and the program under test the same bus address, which is
 * what brings them together. Queries go through Call() and tool() to a fresh gdbus process, whose
 * printed text is searched for object paths.
 */
#include "testlib/keyring_bench.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace testlib {
namespace {

using namespace std::chrono_literals;

constexpr char kBusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";
constexpr char kGdbus[] = "/usr/bin/gdbus";
constexpr char kSecrets[] = "org.freedesktop.secrets";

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

// The object paths in gdbus's print of an answer.
std::vector<std::string> paths(const std::string& text) {
  std::vector<std::string> out;
  // Matching on the quotes works with or without a type word such as objectpath before the path;
  // group 1 leaves the quotes out.
  static const std::regex path("'(/org/freedesktop/secrets/[^']+)'");
  for (std::sregex_iterator i(text.begin(), text.end(), path), end; i != end; ++i) out.push_back((*i)[1]);
  return out;
}

// Ends a daemon by its pid (SIGTERM, and SIGCONT for one that was paused)
// and reaps it.
void stop(std::unique_ptr<Process>& daemon) {
  // Null when the daemon never started or was stopped before, so StopKeyring() may be followed by
  // the destructor.
  if (!daemon) return;
  daemon->Signal(SIGTERM);
  // A daemon held by SIGSTOP leaves SIGTERM pending; without this it would sit there until Wait()
  // gives up after 10 seconds.
  daemon->Signal(SIGCONT);
  EXPECT_FALSE(daemon->Wait(10s).timed_out) << "a daemon outlived SIGTERM";
  daemon.reset();
}

}  // namespace

KeyringBench::KeyringBench() : socket_(root_.File("bus")) {
  for (const char* tool : {kBusDaemon, kKeyringDaemon, kGdbus}) {
    if (access(tool, X_OK) != 0) {
      unavailable_ = std::string(tool) + " is not installed";
      return;
    }
  }
  for (const char* dir : {"/home", "/run"}) mkdir((root_.path() + dir).c_str(), 0700);
  WriteFile(root_.File("bus.conf"), busConfig(socket_));
  RunOptions options = Options();
  options.program = kBusDaemon;
  // --nofork keeps the daemon a direct child, so its pid is the one signalled; the printed address
  // line tells that the socket is ready.
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"--config-file=" + root_.File("bus.conf"), "--nofork", "--print-address=1"}, options);
  if (!bus_->WaitForStdout("\n", 10s)) {
    unavailable_ = "dbus-daemon did not start: " + bus_->Wait(1s).err;
    bus_.reset();
    return;
  }
  unavailable_ = StartKeyring(root_.File("home"), true);
}

KeyringBench::~KeyringBench() {
  StopKeyring();
  stop(bus_);
}

RunOptions KeyringBench::Options(const std::string& home) const {
  const std::string h = home.empty() ? root_.File("home") : home;
  // With a config path given, ChildEnvironment() makes no folder of its own, and this HOME
  // replaces the one it derives from that path.
  return {.config = root_.File("config.json"),
          .env = {{"HOME", h},
                  {"XDG_RUNTIME_DIR", root_.File("run")},
                  {"XDG_DATA_HOME", h + "/.local/share"},
                  {"XDG_CONFIG_HOME", h + "/.config"},
                  {"XDG_CACHE_HOME", h + "/.cache"},
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_}}};
}

std::string KeyringBench::StartKeyring(const std::string& home, bool unlock) {
  RunOptions options = Options(home);
  options.program = kKeyringDaemon;
  std::vector<std::string> args = {"--foreground", "--components=secrets"};
  if (unlock) {
    args.push_back("--unlock");
    options.stdin_data = "test password";
  }
  // The constructor has written the password into the pipe before it returns, so closing stdin
  // right after loses none of it.
  keyring_ = std::make_unique<Process>(args, options);
  keyring_->CloseStdin();  // the end of the password
  // Returns once the name has an owner on the bus; these 10 seconds end before Run()'s default
  // limit of 20.
  auto waited = tool({"wait", "--session", "--timeout", "10", kSecrets});
  if (waited.status != 0) {
    std::string why = "gnome-keyring-daemon did not start: " + waited.err + keyring_->Wait(1s).err;
    keyring_.reset();
    return why;
  }
  return "";
}

void KeyringBench::StopKeyring() { stop(keyring_); }

void KeyringBench::PauseKeyring() {
  // The stopped daemon still owns its bus name, so callers wait instead of getting an error.
  if (keyring_) keyring_->Signal(SIGSTOP);
}

RunResult KeyringBench::tool(const std::vector<std::string>& args) const {
  RunOptions o = Options();
  o.program = kGdbus;
  return Run(args, o);
}

std::string KeyringBench::Call(const std::string& object, const std::string& method,
                               const std::vector<std::string>& args) {
  std::vector<std::string> call = {"call",          "--session", "--dest",   kSecrets,
                                   "--object-path", object,      "--method", method};
  call.insert(call.end(), args.begin(), args.end());
  auto r = tool(call);
  // Not fatal: the caller still gets the output, and Search() turns an empty one into no items.
  EXPECT_EQ(r.status, 0) << method << ": " << r.err;
  return r.out;
}

// gdbus prints the answer as "([objectpath '/…/1'], @ao [])": the unlocked
// items, then the locked.
KeyringItems KeyringBench::Search(const std::string& url, const std::string& email) {
  std::string out = Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                         {"{'api_url': '" + url + "', 'email': '" + email + "'}"});
  // For "([objectpath '/org/freedesktop/secrets/collection/login/1'], @ao [])" the cut falls after
  // the first list: one unlocked path, and none in the rest.
  size_t split = out.find("], ");
  if (split == std::string::npos) return {};
  return {paths(out.substr(0, split)), paths(out.substr(split))};
}

std::string KeyringBench::Property(const std::string& item, const std::string& name) {
  return Call(item, "org.freedesktop.DBus.Properties.Get", {"org.freedesktop.Secret.Item", name});
}

void KeyringBench::LockLogin() {
  Call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
       {"['/org/freedesktop/secrets/collection/login']"});
}

}  // namespace testlib
