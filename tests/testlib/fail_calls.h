// Runs the real binary with file-system calls made to fail, through a
// library preloaded into it (testlib/shim/fail_shim.cc): a full disk, a
// read-only folder, a device that fails to flush.
//
//   testlib::RunOptions o = Signed();
//   testlib::FailCalls(o, {{"fsync", 1, EIO}}, "node.json");
//   auto r = testlib::Run({"attach-node", ...}, o);  // the first flush of a
//                                                     // file named *node.json* fails
#pragma once

#include <string>
#include <vector>

#include "testlib/run.h"

namespace testlib {

// One call to fail: its kind (open, fchmod, write, fsync, close, rename,
// renameat2, link), which matching call (1-based), and the errno.
struct FailCall {
  std::string call;
  int nth = 1;
  int err = 0;
};

// Sets the child's environment to preload the library with these failures,
// counting only calls on paths holding `path_text`. Sanitizer runtimes are
// told not to insist on coming first.
void FailCalls(RunOptions& options, const std::vector<FailCall>& calls, const std::string& path_text);

// Sets the child's environment to preload a library that appends the name
// of every TARVOLIN_* variable the program reads, each time it reads one,
// to the file `log` (testlib/shim/env_shim.cc).
void LogSettingsReads(RunOptions& options, const std::string& log);

}  // namespace testlib
