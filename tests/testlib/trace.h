// Runs the real binary under ptrace, stopped at each system call, to see the
// changes it makes to one folder and in what order, and to kill it with
// SIGKILL just before any one of them, as a power cut or the OOM killer would.
//
//   auto t = testlib::RunTraced({"attach-node", ...}, {.folder = state, .kill_at = 3});
//   t.killed;    // true: the third change never happened
//   t.calls[1];  // {"fchmod", "/state/.nodeid-…", "", true}
//
// Sanitizers stay on in the traced child, but leak checking is off: it
// needs to ptrace the process itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testlib/run.h"

namespace testlib {

// One system call on the folder or a file in it that writes or makes data
// last: an open for writing or creating, write, fchmod, ftruncate, rename,
// link, unlink, mkdir, rmdir and their relatives, and fsync, fdatasync and close.
// Reads and calls on directory descriptors are left out.
struct FileCall {
  std::string name;  // the call as the kernel knows it: "openat", "write", "fsync", "rename", ...
  std::string path;  // the file it acts on; for a descriptor, the file it is open on
  std::string to;    // the new name, for a rename or a link
  // Whether the call changes what the folder holds. fsync, fdatasync and
  // close do not: a kill just before one of them leaves the same files as a
  // kill just before the next change.
  bool changes = true;
};

struct TraceOptions {
  // Only calls on this folder or on paths inside it count; it need not exist yet.
  std::string folder;
  // Kill the child at the entry of the call that is this change (1-based),
  // before the kernel carries it out; 0 lets it run to its end.
  size_t kill_at = 0;
  // Configuration path, standard input, extra variables and time limit, as for Run.
  RunOptions run = {};
};

struct TraceResult {
  RunResult run;        // status 128+9 when killed
  bool killed = false;  // killed at change kill_at
  std::vector<FileCall> calls;  // the calls seen, the one killed at included
};

// Runs the binary with the words under the tracer. Paths in the calls are
// absolute, with links resolved as Canonical does.
TraceResult RunTraced(const std::vector<std::string>& args, const TraceOptions& options);

// The path with every link resolved, for a file that need not exist yet
// (its nearest existing folder is resolved).
std::string Canonical(const std::string& path);

}  // namespace testlib
