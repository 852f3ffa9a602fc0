/*
 * Starts child programs for tests, on pipes (Process) or on a pseudo-terminal (RunInTerminal), and
 * provides the file helpers around them. Both ways build the child's arguments and environment
 * with ChildArgs. A Process gathers output only while one of its waiting methods runs: pump()
 * appends to out_ and err_, so text read while looking for a needle is still in the result of
 * Wait(). Wait() also reaps the child and sets pid_ to -1, after which Signal() and the destructor
 * leave that pid alone.
 */
#include "testlib/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testlib {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvolin-test-XXXXXX";
  // mkdtemp replaces the X's in place, hence the writable string; path_ is taken from it only
  // after success.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure here instead of throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

// A file that cannot be opened reads as "", just like an empty one; FileExists() tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ChildEnvironment(const RunOptions& options, std::optional<TempDir>& own_dir) {
  std::string config = options.config;
  if (config.empty()) {
    own_dir.emplace();
    config = own_dir->File("config.json");
  }
  // HOME is the folder of the configuration file: "/tmp/x/config.json" gives "/tmp/x".
  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", own_dir ? own_dir->path() : std::filesystem::path(config).parent_path().string()},
      {"TZ", "Europe/Berlin"},
      {"LC_ALL", "C.UTF-8"},
      {"TARVOLIN_CONFIG", config},
  };
  // Sanitizer settings pass through so the child is checked too.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  // Applied last, so an option beats each fixed variable. A nullopt takes the place of the value
  // and is left out below, whereas "" still yields "NAME=".
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  return env_strings;
}

namespace {

// The argument and environment vectors of a child, kept alive together.
struct ChildArgs {
  ChildArgs(const std::vector<std::string>& args, const RunOptions& options, std::optional<TempDir>& own_dir)
      : env_strings(ChildEnvironment(options, own_dir)),
        argv_strings{options.program.empty() ? TARVOLIN_BINARY : options.program} {
    // The pointers below refer into these strings, so they are taken only once the vector is
    // complete: growing it later could move short strings and leave them dangling. Copying the
    // struct would do the same.
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> env_strings, argv_strings;
  std::vector<char*> envp, argv;
};

}  // namespace

Captured::Captured() { file_ = open_memstream(&buf_, &len_); }

Captured::~Captured() {
  // Closing comes first because it may still write to the buffer, which then belongs to the caller
  // to free.
  if (file_ != nullptr) std::fclose(file_);
  std::free(buf_);
}

std::string Captured::Text() {
  // buf_ and len_ are brought up to date only by a flush or a close.
  std::fflush(file_);
  return std::string(buf_, len_);
}

unsigned FileMode(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return 0;
  // Keeps the setuid, setgid and sticky bits too: a regular file's 0100600 becomes 0600.
  return st.st_mode & 07777;
}

std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

Process::Process(const std::vector<std::string>& args, const RunOptions& options) {
  ChildArgs child(args, options, own_dir_);
  char** argv = child.argv.data();

  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of the child; only the copies on 0, 1 and 2 survive.
  // A child that inherited the write end of its own stdin would never see its end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // File actions run in order, so this open replaces the pipe just placed on 1. Without O_CREAT
  // the file must already exist.
  if (!options.stdout_file.empty())
    posix_spawn_file_actions_addopen(&fa, 1, options.stdout_file.c_str(), O_WRONLY, 0);
  if (!options.stderr_file.empty())
    posix_spawn_file_actions_addopen(&fa, 2, options.stderr_file.c_str(), O_WRONLY, 0);
  // The child starts with default signal dispositions and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, and this constructor ignores SIGPIPE further down,
  // so a later child would otherwise inherit that.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv, child.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While the parent held a write end of the output pipes, pump() would never see them end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  in_ = in[1];
  outfd_ = out[0];
  errfd_ = err[0];
  // Writing to a child that has already gone would otherwise kill the test; now write() fails and
  // the loop below stops. This holds for the whole test process.
  signal(SIGPIPE, SIG_IGN);
  // Feed stdin fully up front when it is small enough for the pipe buffer;
  // larger inputs are written in pump().
  if (!options.stdin_data.empty()) {
    // The input is written before the constructor returns; a short write moves `off` on, and an
    // error drops the rest.
    size_t off = 0;
    while (off < options.stdin_data.size()) {
      ssize_t n = write(in_, options.stdin_data.data() + off, options.stdin_data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
}

Process::~Process() {
  // Still positive only when Wait() has not reaped the child; killing and reaping here leaves no
  // zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, outfd_, errfd_}) {
    if (fd >= 0) close(fd);
  }
}

// Reads what is available; returns false when both streams are at their end.
bool Process::pump(std::chrono::milliseconds timeout) {
  pollfd p[2];
  int n = 0;
  // Closed streams are left out, so standard error may sit at index 0; that is why the loop tells
  // the streams apart by descriptor.
  if (outfd_ >= 0) p[n++] = {outfd_, POLLIN, 0};
  if (errfd_ >= 0) p[n++] = {errfd_, POLLIN, 0};
  if (n == 0) return false;
  int r = poll(p, n, static_cast<int>(timeout.count()));
  // A timeout or an interrupted poll counts as still open; the callers check their own deadline.
  if (r <= 0) return true;
  for (int i = 0; i < n; i++) {
    if (!p[i].revents) continue;
    char buf[65536];
    ssize_t got = read(p[i].fd, buf, sizeof buf);
    bool is_out = p[i].fd == outfd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else {
      // End of stream or a read error: -1 takes the stream out of later polls.
      close(p[i].fd);
      (is_out ? outfd_ : errfd_) = -1;
    }
  }
  return outfd_ >= 0 || errfd_ >= 0;
}

bool Process::waitFor(const std::string& stream, const std::string& needle, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // `stream` refers to out_ or err_, which pump() extends. The search covers all text so far, so a
  // needle that came before the call counts. Both pipes are drained meanwhile, so the child does
  // not block on the other one.
  while (stream.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(left) && stream.find(needle) == std::string::npos) return false;
  }
  return true;
}

bool Process::WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout) {
  return waitFor(out_, needle, timeout);
}

bool Process::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  return waitFor(err_, needle, timeout);
}

void Process::Signal(int sig) {
  // The guard matters: kill() with -1 would signal every process the user may reach.
  if (pid_ > 0) kill(pid_, sig);
}

void Process::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

Process::Interrupted Process::Interrupt(std::chrono::milliseconds timeout, bool close_stdin) {
  const auto start = std::chrono::steady_clock::now();
  Signal(SIGINT);
  RunResult r = Wait(timeout, close_stdin);
  return {std::move(r), std::chrono::steady_clock::now() - start};
}

// Call this once per Process, since it reaps the child. The loop ends when both output streams
// close, not at the exit itself.
RunResult Process::Wait(std::chrono::milliseconds timeout, bool close_stdin) {
  RunResult r;
  if (close_stdin) CloseStdin();
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      // Nothing more is read after this, so the result has the output up to the deadline, and a
      // child killed here reports 128 + 9 = 137.
      kill(pid_, SIGKILL);
      break;
    }
    if (!pump(left)) break;
  }
  int st = 0;
  struct rusage usage{};
  // wait4 rather than waitpid, for the resource usage of this one child.
  wait4(pid_, &st, 0, &usage);
  pid_ = -1;
  r.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  r.out = out_;
  r.err = err_;
  return r;
}

std::set<std::string> CommandLines(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {"popen failed"};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  std::set<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    // A last line without a newline runs to the end of the text; `start` then passes the end and
    // the loop stops.
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(start, nl - start);
    // "apps\tList apps" becomes "apps"; without a tab find() gives npos and the line stays whole.
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) lines.insert(line);
    start = nl + 1;
  }
  if (status != 0) lines.insert("exit status " + std::to_string(status));
  return lines;
}

RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
  // A folder made for an empty options.config goes with `p` on return, so a test that reads the
  // file afterwards has to pass its own path.
  Process p(args, options);
  return p.Wait(options.timeout);
}

}  // namespace testlib

namespace testlib {

RunResult RunInTerminal(const std::vector<std::string>& args, const std::vector<TerminalStep>& steps,
                        const RunOptions& options) {
  std::optional<TempDir> own_dir;
  // Built before the fork, so the child has only execve and _exit to call. Of the options,
  // program, config, env and timeout count here.
  ChildArgs child(args, options, own_dir);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(child.argv[0], child.argv.data(), child.envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test process.
    _exit(127);
  }
  RunResult r;
  auto until = std::chrono::steady_clock::now() + options.timeout;
  auto readSome = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has gone
    r.out.append(buf, static_cast<size_t>(n));
    return true;
  };
  bool open = true;
  size_t seen = 0;
  for (const TerminalStep& step : steps) {
    // Searching from `seen` makes a repeated prompt count once per step: two steps that expect
    // "Password:" need it shown twice.
    while (open && r.out.find(step.expect, seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) break;
      open = readSome(50);
    }
    size_t at = r.out.find(step.expect, seen);
    // The text never came: this step and the later ones type nothing, but the remaining output is
    // still collected.
    if (at == std::string::npos) break;
    seen = at + step.expect.size();
    [[maybe_unused]] ssize_t n = write(master, step.send.data(), step.send.size());
  }
  while (open && std::chrono::steady_clock::now() < until) open = readSome(50);
  if (open) {
    r.timed_out = true;
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // Closed only after the child is reaped, as closing it earlier would hang up the child's
  // terminal.
  close(master);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  return r;
}

}  // namespace testlib
