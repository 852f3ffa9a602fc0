// Runs the real tarvolin binary for end-to-end tests.
//
//   testlib::TempDir home;
//   auto r = testlib::Run({"apps"}, {.config = home.File("config.json")});
//   EXPECT_EQ(r.status, 1);
//   EXPECT_EQ(r.err, "error: ...\n");
//
// The child gets a small fixed environment: PATH, HOME, TZ=Europe/Berlin,
// LC_ALL=C.UTF-8 and TARVOLIN_CONFIG, plus what the options add; nothing
// else leaks in from the test's own environment (no proxies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testlib {

// A temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The permission bits of a file (0 when it cannot be examined).
unsigned FileMode(const std::string& path);
// The names in a directory, "." and ".." left out.
std::set<std::string> ListDir(const std::string& dir);

// An in-memory FILE* for code that writes to a stream; Text() is all written.
class Captured {
 public:
  Captured();
  ~Captured();
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  std::string Text();

 private:
  std::FILE* file_ = nullptr;
  char* buf_ = nullptr;
  size_t len_ = 0;
};

struct RunResult {
  int status = -1;  // exit status, or 128+signal when killed
  std::string out;
  std::string err;
  bool timed_out = false;
  long max_rss_kib = 0;  // the child's peak resident set (getrusage's ru_maxrss)
};

struct RunOptions {
  // Path given as TARVOLIN_CONFIG; empty means a fresh temporary file path.
  std::string config = {};
  std::string stdin_data = {};
  // Windows only: the name under \\.\pipe\ of the pipe standard input comes
  // through ("msys-...-pty0-from-master" plays Git Bash's terminal); empty
  // for an anonymous pipe.
  std::string stdin_pipe_name = {};
  // Extra variables; a nullopt value removes the variable.
  std::map<std::string, std::optional<std::string>> env = {};
  // Windows only: Ctrl-C, once standard output or error shows this text,
  // through a console the child shares with the test (which makes one of
  // its own for that, its own handler taking the event); empty for none.
  std::string ctrl_c_after = {};
  std::chrono::milliseconds timeout{20000};
  // A file opened for writing as the child's standard output or error in
  // place of a pipe (/dev/full, say); that stream's text then stays empty.
  std::string stdout_file = {};
  std::string stderr_file = {};
  // POSIX only: the program to run in place of tarvolin (a daemon that a
  // test needs, say).
  std::string program = {};
};

// The child's whole environment as "NAME=value" texts: the fixed variables
// above, the sanitizer settings of the test's own environment, and the
// options'. Without a configuration path, a fresh folder is made in
// `own_dir` for it.
std::vector<std::string> ChildEnvironment(const RunOptions& options, std::optional<TempDir>& own_dir);

// A running child with pipes on its three standard streams.
class Process {
 public:
  Process(const std::vector<std::string>& args, const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until stdout holds `needle` or the timeout passes; returns
  // whether it appeared. Output read so far is kept for Wait().
  bool WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout);
  const std::string& StdoutSoFar() const { return out_; }
  // The same for standard error.
  bool WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout);
  // Sends a signal to the child.
  void Signal(int sig);
  // Closes the child's standard input: the end of what it reads there.
  void CloseStdin();
  // Closes stdin (unless told to keep it open), collects the rest of the
  // output and the exit status; kills the child when it outlives the timeout.
  RunResult Wait(std::chrono::milliseconds timeout, bool close_stdin = true);
  // Sends SIGINT and waits as Wait does; `took` is the time from the signal
  // to the child's end, which tells whether the interrupt woke it at once.
  struct Interrupted {
    RunResult r;
    std::chrono::steady_clock::duration took;
  };
  Interrupted Interrupt(std::chrono::milliseconds timeout, bool close_stdin = true);

 private:
  bool pump(std::chrono::milliseconds timeout);
  bool waitFor(const std::string& stream, const std::string& needle, std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int in_ = -1, outfd_ = -1, errfd_ = -1;
  std::string out_, err_;
  std::optional<TempDir> own_dir_;
};

// Runs a command line with the shell and returns every non-empty line of its
// output, each cut at its first tab (fish puts a description after one),
// and "exit status N" when it does not exit with 0.
std::set<std::string> CommandLines(const std::string& command);

// Runs the binary with the words and waits for it.
RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

// One exchange at a terminal: wait until the output shows `expect`, then type
// `send`.
struct TerminalStep {
  std::string expect;
  std::string send;
};

// Runs the binary on a fresh pseudo-terminal (its standard input, output and
// error), playing the steps in order. `out` receives everything the terminal
// showed, echo included; `err` stays empty.
RunResult RunInTerminal(const std::vector<std::string>& args, const std::vector<TerminalStep>& steps,
                        const RunOptions& options = {});

}  // namespace testlib
