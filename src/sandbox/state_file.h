// The --state file: locked for as long as one sandbox runs on it, read at
// start, and replaced whole after every change.
//
// The lock is an advisory lock (flock) on FILE.lock beside it, which holds
// the process id of the sandbox that has it. The state file itself cannot
// carry the lock: every save puts a new file in its place.
//
//   auto file = TRY(StateFile::Lock("/tmp/sandbox.json"));  // or a clear refusal
//   std::optional<State> s = TRY(file->Load());              // none yet: a fresh start
//   TRY(file->Save(state));
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sandbox/state.h"
#include "support/error.h"

namespace sandbox {

class StateFile {
 public:
  // Takes the lock, or fails with a message that names the sandbox holding
  // it. A lock file left by a sandbox that was killed is taken over.
  static support::Result<std::unique_ptr<StateFile>> Lock(const std::string& path);
  // Removes the lock file and lets the lock go.
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& path() const { return path_; }

  // The state in the file, or none when there is no file yet.
  support::Result<std::optional<State>> Load() const;
  // Replaces the file with `state` (a rename, so a reader or a crash finds
  // the old state or the new one, whole).
  support::Result<void> Save(const State& state) const;

 private:
  StateFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace sandbox
