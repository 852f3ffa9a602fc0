#include "testlib/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testlib {

namespace {

// How a call names its file: by a path argument (with the index of
// its directory descriptor, or -1 for the current directory), or by a
// descriptor.
struct CallShape {
  const char* name;
  int dirfd_arg;  // -1: relative to the working directory
  int path_arg;   // -1: the call works on the descriptor in argument 0
  int flags_arg;  // for opens: the flags argument (-1: always counts)
  int to_dirfd_arg = -1;
  int to_path_arg = -1;  // renames: the new name
  bool changes = true;   // see FileCall::changes
};

const std::map<long, CallShape>& callShapes() {
  static const std::map<long, CallShape> shapes = {
#ifdef SYS_open
      {SYS_open, {"open", -1, 0, 1}},
      {SYS_creat, {"creat", -1, 0, -1}},
      {SYS_mkdir, {"mkdir", -1, 0, -1}},
      {SYS_rmdir, {"rmdir", -1, 0, -1}},
      {SYS_unlink, {"unlink", -1, 0, -1}},
      {SYS_link, {"link", -1, 0, -1, -1, 1}},
      {SYS_rename, {"rename", -1, 0, -1, -1, 1}},
      {SYS_chmod, {"chmod", -1, 0, -1}},
      {SYS_truncate, {"truncate", -1, 0, -1}},
#endif
      {SYS_openat, {"openat", 0, 1, 2}},
      {SYS_mkdirat, {"mkdirat", 0, 1, -1}},
      {SYS_unlinkat, {"unlinkat", 0, 1, -1}},
#ifdef SYS_renameat
      {SYS_renameat, {"renameat", 0, 1, -1, 2, 3}},
#endif
      {SYS_renameat2, {"renameat2", 0, 1, -1, 2, 3}},
      {SYS_fchmodat, {"fchmodat", 0, 1, -1}},
      {SYS_linkat, {"linkat", 0, 1, -1, 2, 3}},
      {SYS_write, {"write", -1, -1, -1}},
      {SYS_pwrite64, {"pwrite64", -1, -1, -1}},
      {SYS_writev, {"writev", -1, -1, -1}},
      {SYS_pwritev, {"pwritev", -1, -1, -1}},
      {SYS_fchmod, {"fchmod", -1, -1, -1}},
      {SYS_ftruncate, {"ftruncate", -1, -1, -1}},
      {SYS_fsync, {"fsync", -1, -1, -1, -1, -1, false}},
      {SYS_fdatasync, {"fdatasync", -1, -1, -1, -1, -1, false}},
      {SYS_close, {"close", -1, -1, -1, -1, -1, false}},
  };
  return shapes;
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Whether the child's descriptor was opened for writing, by the "flags:"
// line of its fdinfo.
bool openForWriting(pid_t pid, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("flags:")) return (std::stoul(line.substr(6), nullptr, 8) & (O_WRONLY | O_RDWR)) != 0;
  }
  return true;
}

// A NUL-terminated text in the stopped child's memory.
std::string peekString(pid_t pid, uint64_t addr) {
  std::string out;
  while (out.size() < PATH_MAX) {
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, addr + out.size(), nullptr);
    if (errno != 0) break;
    const char* bytes = reinterpret_cast<const char*>(&word);
    for (size_t i = 0; i < sizeof word; ++i) {
      if (bytes[i] == '\0') return out;
      out += bytes[i];
    }
  }
  return out;
}

// A path argument made absolute against its directory descriptor.
std::string pathArg(pid_t pid, const __ptrace_syscall_info& info, int dirfd_arg, int path_arg) {
  std::string path = peekString(pid, info.entry.args[path_arg]);
  if (path.starts_with("/")) return Canonical(path);
  const std::string proc = "/proc/" + std::to_string(pid);
  int dirfd = dirfd_arg < 0 ? AT_FDCWD : static_cast<int>(info.entry.args[dirfd_arg]);
  std::string dir = dirfd == AT_FDCWD ? readLink(proc + "/cwd") : readLink(proc + "/fd/" + std::to_string(dirfd));
  return Canonical(dir + "/" + path);
}

// The call at this syscall-entry stop, if it is one on the folder.
std::optional<FileCall> fileCall(pid_t pid, const __ptrace_syscall_info& info, const std::string& folder) {
  auto shape = callShapes().find(static_cast<long>(info.entry.nr));
  if (shape == callShapes().end()) return std::nullopt;
  const CallShape& s = shape->second;
  FileCall call{s.name, "", "", s.changes};
  if (s.path_arg < 0) {
    const std::string fd = std::to_string(info.entry.args[0]);
    const std::string fd_path = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    struct stat st{};
    if (stat(fd_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    if (!openForWriting(pid, fd)) return std::nullopt;  // closing a file that was read
    call.path = readLink(fd_path);
  } else {
    if (s.flags_arg >= 0 && (info.entry.args[s.flags_arg] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) == 0) {
      return std::nullopt;  // a read
    }
    call.path = pathArg(pid, info, s.dirfd_arg, s.path_arg);
    if (s.to_path_arg >= 0) call.to = pathArg(pid, info, s.to_dirfd_arg, s.to_path_arg);
  }
  if (inside(call.path, folder) || (!call.to.empty() && inside(call.to, folder))) return call;
  return std::nullopt;
}

int memFile(const char* name, const std::string& content) {
  int fd = memfd_create(name, MFD_CLOEXEC);  // dup2 makes the child's copies inheritable
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("writing the child's input failed");
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readAll(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The child's environment, as Run gives it, with leak checking off.
std::vector<std::string> tracedEnv(RunOptions options, const std::string& config) {
  options.config = config;
  if (!options.env.contains("ASAN_OPTIONS")) {
    // LeakSanitizer stops the world through ptrace, which a traced process cannot.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
  }
  std::optional<TempDir> unused;
  return ChildEnvironment(options, unused);
}

// Kills the child if it outlives the time limit, even while it blocks in a
// system call where the tracer cannot see it.
class Watchdog {
 public:
  Watchdog(pid_t pid, std::chrono::milliseconds limit)
      : thread_([this, pid, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return path;
  return Canonical(path.substr(0, slash)) + path.substr(slash);
}

TraceResult RunTraced(const std::vector<std::string>& args, const TraceOptions& options) {
  std::optional<TempDir> own_dir;
  std::string config = options.run.config;
  if (config.empty()) {
    own_dir.emplace();
    config = own_dir->File("config.json");
  }
  std::vector<std::string> env_strings = tracedEnv(options.run, config);
  std::vector<std::string> argv_strings{TARVOLIN_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const int in = memFile("stdin", options.run.stdin_data), out = memFile("stdout", ""), err = memFile("stderr", "");
  const std::string folder = Canonical(options.folder);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);  // the tracer sets its options before the exec
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  TraceResult result;
  size_t changes = 0;
  int status = 0;
  {
    Watchdog watchdog(pid, options.run.timeout);
    waitpid(pid, &status, __WALL);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    int deliver = 0;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) {  // gone already, or lost
        kill(pid, SIGKILL);
        waitpid(pid, &status, __WALL);
        break;
      }
      deliver = 0;
      if (waitpid(pid, &status, __WALL) < 0) break;
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (!WIFSTOPPED(status)) continue;
      const int sig = WSTOPSIG(status);
      if (sig == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        auto call = fileCall(pid, info, folder);
        if (!call) continue;
        changes += call->changes ? 1 : 0;
        const bool kill_here = call->changes && changes == options.kill_at;
        result.calls.push_back(std::move(*call));
        if (kill_here) {
          result.killed = true;
          kill(pid, SIGKILL);
          while (waitpid(pid, &status, __WALL) >= 0 && !WIFEXITED(status) && !WIFSIGNALED(status)) {
          }
          break;
        }
      } else if (sig == SIGTRAP && (status >> 16) != 0) {
        // exec and other ptrace events: nothing to deliver
      } else {
        deliver = sig;  // the child's own signals go on to it
      }
    }
    result.run.timed_out = watchdog.Fired();
  }
  if (WIFEXITED(status)) result.run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.run.status = 128 + WTERMSIG(status);
  result.run.out = readAll(out);
  result.run.err = readAll(err);
  for (int fd : {in, out, err}) close(fd);
  return result;
}

}  // namespace testlib
