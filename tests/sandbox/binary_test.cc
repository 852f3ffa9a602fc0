// The tarvolin-sandbox program itself: its help, its banner, and a clean
// stop on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>

#include "fixture.h"

// Handed to posix_spawn so that the program runs with the test's own environment.
extern char** environ;

namespace sandbox {
namespace {

// The sandbox program running with its output on pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv_strings{SANDBOX_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_strings, so they are taken after its last insertion: a growing
    // vector may move its strings. The null pointer added next marks the end of the list.
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps these pipe ends out of other programs started meanwhile, which would
    // otherwise hold them open. The copies made on 1 and 2 do not carry the flag, so the child
    // keeps those.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write ends, or the reads would not come to an end when the
    // program exits.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Program() {
    // Reached with a live process when a test leaves early or does not call Wait; killing and
    // reaping it leaves nothing running for the next test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  // Reads output until stdout holds `needle` or 20 seconds pass.
  bool WaitFor(const std::string& needle) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Looks at the collected text before reading, so a needle that has already arrived is found at
    // once. It gives up early when both pipes are closed.
    while (out_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !pump(100)) return false;
    }
    return true;
  }
  // Sends `sig` (none when 0), reads the rest of the output, and returns the
  // exit status; a program still running after 20 seconds is killed.
  int Wait(int sig = 0) {
    if (sig != 0) kill(pid_, sig);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Empties the pipes before reaping the process, because a program blocked on a full pipe would
    // not exit. After a kill the pipes close, which ends the loop too.
    while (pump(100)) {
      if (std::chrono::steady_clock::now() > end) kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process number that the system may have given to
    // another program.
    pid_ = -1;
    // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there within `ms`; false once both pipes are closed.
  bool pump(int ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // A timeout or an interrupted poll says nothing about the pipes, so they count as open and the
    // caller tries again.
    if (poll(fds, 2, ms) <= 0) return true;
    bool open = false;
    for (int i = 0; i < 2; i++) {
      char buf[4096];
      // POLLHUP is included because a closed pipe with nothing left may report that alone. A pipe
      // with nothing to report gets -1, which must not be mistaken for the 0 that marks its end.
      ssize_t n = (fds[i].revents & (POLLIN | POLLHUP)) ? read(fds[i].fd, buf, sizeof buf) : -1;
      if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      // The result is false just when both reads return 0 in the same round, so no output is left
      // behind at that point.
      open = open || n != 0;
    }
    return open;
  }
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

TEST(Program, SaysWhatItIs) {
  Program help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_EQ(help.out().substr(0, help.out().find('\n')),
            "tarvolin-sandbox — a sandbox for trying the tarvolin client, not the platform.");
  EXPECT_NE(help.out().find("Usage: tarvolin-sandbox [--listen HOST:PORT] [--state FILE] [--allow-remote]\n"),
            std::string::npos);

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  // Each of these must fail before serving. One that did start would be killed by Wait after 20
  // seconds and give 137 instead of 1.
  const Bad bad[] = {
      {{"--frobnicate"}, "tarvolin-sandbox: unknown option \"--frobnicate\"; see: tarvolin-sandbox --help\n"},
      {{"--listen"}, "tarvolin-sandbox: --listen needs a value\n"},
      {{"--listen=nowhere"}, "tarvolin-sandbox: --listen takes HOST:PORT, got \"nowhere\"\n"},
      {{"--listen", "0.0.0.0:0"},
       "tarvolin-sandbox: 0.0.0.0:0 can be reached from other machines, and anyone who reaches the sandbox can sign "
       "in to it; pass --allow-remote to serve them anyway (the demo accounts then get fresh passwords)\n"},
  };
  for (const Bad& b : bad) {
    Program p(b.args);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.err(), b.err);
  }
}

TEST(Program, ServesUntilTerminated) {
  testlib::TempDir dir;
  std::string state = dir.File("state.json");
  // Port 0 lets the system pick a free port, so test runs do not collide; the real number is read
  // from the banner.
  Program sandbox({"--listen", "127.0.0.1:0", "--state", state});
  // The checks below read the banner from what has been collected so far, so they rely on this
  // line coming after the parts they look for.
  ASSERT_TRUE(sandbox.WaitFor("Stop the sandbox with Ctrl-C.\n")) << sandbox.out() << sandbox.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sandbox.out(), m, std::regex("API URL +(http://127\\.0\\.0\\.1:(\\d+))\n")));
  // Copied straight away, because the match points into the collected output, which later reads
  // may move. The outer group is the address, the inner one the port alone.
  std::string url = m[1].str(), port = m[2].str();
  EXPECT_NE(sandbox.out().find("  account          dana@sandbox.test  password: try-tarvolin\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(sandbox.out(), std::regex("  second factor    [A-Z2-7]{32} for sam@sandbox.test "
                                                          "\\(code now: \\d{6}\\)\n")));
  EXPECT_EQ(testlib::FileMode(state), 0600u);

  // What the banner says is enough to sign in.
  std::string config = dir.File("config.json");
  testlib::RunResult login = testlib::Run({"login", "--api-url", url},
                                          {.config = config, .stdin_data = "dana@sandbox.test\ntry-tarvolin\n"});
  EXPECT_EQ(login.status, 0) << login.err;

  // A second sandbox is refused before it writes anything: on the same
  // port, or on the same state file.
  Program second({"--listen", "127.0.0.1:" + port, "--state", dir.File("second.json")});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.err(), "tarvolin-sandbox: cannot listen on 127.0.0.1:" + port +
                              ": the port is taken or the address is not available; pick another with --listen "
                              "127.0.0.1:0\n");
  // Has a free port of its own, so the state file is the one thing it shares with the first
  // sandbox.
  Program third({"--listen", "127.0.0.1:0", "--state", state});
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_TRUE(
      std::regex_match(third.err(), std::regex("tarvolin-sandbox: another tarvolin-sandbox \\(process \\d+\\) runs "
                                               "on the state file " +
                                               state +
                                               "; stop it first, or pick another "
                                               "--state\n")))
      << third.err();
  // second.json is missing from the list, so the refused sandbox wrote nothing. The lock file
  // belongs to the first one, which is still running.
  EXPECT_EQ(testlib::ListDir(dir.path()), (std::set<std::string>{"config.json", "state.json", "state.json.lock"}));

  EXPECT_EQ(sandbox.Wait(SIGTERM), 0);
  // "Stopped." and its line break are 9 characters, so this must be the very end of the output.
  EXPECT_EQ(sandbox.out().substr(sandbox.out().size() - 9), "Stopped.\n");
  EXPECT_EQ(sandbox.err(), "");
  // A clean stop takes the lock file away and keeps the state for the next start.
  EXPECT_EQ(testlib::ListDir(dir.path()), (std::set<std::string>{"config.json", "state.json"}));
}

TEST(Program, OtherMachinesGetFreshPasswords) {
  testlib::TempDir dir;
  // The flag alone brings the fresh passwords, even on the loopback address, so the test need not
  // listen to the network.
  Program sandbox({"--listen", "127.0.0.1:0", "--allow-remote"});
  ASSERT_TRUE(sandbox.WaitFor("Stop the sandbox with Ctrl-C.\n")) << sandbox.out() << sandbox.err();
  std::smatch url, password;
  ASSERT_TRUE(std::regex_search(sandbox.out(), url, std::regex("API URL +(\\S+)\n")));
  // A fresh password has four groups of four hex digits, which the fixed one cannot match.
  ASSERT_TRUE(
      std::regex_search(sandbox.out(), password,
                        std::regex("account +dana@sandbox\\.test  password: ([0-9a-f]{4}(-[0-9a-f]{4}){3})\n")))
      << sandbox.out();
  EXPECT_NE(sandbox.out().find("Other machines may connect: the passwords above are fresh"), std::string::npos);

  // The printed password signs in; the one in the README does not.
  std::string config = dir.File("config.json");
  for (const std::string& tried : {std::string("try-tarvolin"), password[1].str()}) {
    // `url` and `password` point into the collected output. They stay valid through this loop
    // because nothing more is read until Wait.
    testlib::RunResult login = testlib::Run({"login", "--api-url", url[1].str()},
                                            {.config = config, .stdin_data = "dana@sandbox.test\n" + tried + "\n"});
    EXPECT_EQ(login.status, tried == "try-tarvolin" ? 1 : 0) << login.err;
  }
  EXPECT_EQ(sandbox.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace sandbox
