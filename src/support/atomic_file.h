// Atomic replacement of files that hold state: the configuration file, the
// node's keys and certificate, node.json; and atomic creation of a new file
// that must never replace another: a VPN device's configuration.
//
// The data goes to a fresh temporary file beside the target, which is then
// renamed over it, so a reader (or the next run after a crash) finds the old
// or the new content, never a part of either. Each caller brings its own
// rules: how its temporary file is named, the file's mode, whether the data
// is flushed to stable storage before the rename, and its messages.
//
//   TRY(support::WriteFileAtomic(dir + "/node.json", data, {
//       .temp = support::TempName::Random(".node.json-"),
//       .mode = 0600,
//       .sync = true,
//       .messages = support::AtomicMessages::Steps("node.json"),  // "writing node.json: ..."
//   }));
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// How a temporary file is named: a fixed name ("config.json.tmp"), or a
// prefix followed by kTempSuffixLength random lower-case hex digits
// (".nodeid-3f09a1c2e4b7").
struct TempName {
  std::string prefix;
  bool random_suffix = true;

  static TempName Random(std::string prefix) { return {std::move(prefix), true}; }
  static TempName Fixed(std::string name) { return {std::move(name), false}; }

  // Whether `name`, a file name without directory, is one this rule makes:
  // exactly the fixed name, or the prefix and a suffix of the exact length
  // and alphabet. "config.json.tmp2" or ".node.json-backup-notes" is not.
  bool Matches(std::string_view name) const;
};

inline constexpr size_t kTempSuffixLength = 12;

// The temporary file behind an atomic replacement. Whatever way the caller
// leaves, the destructor closes the file and removes it by its temporary
// name unless it was renamed into place.
class TempFile {
 public:
  // Creates a new file in `dir` named by the rule, exclusively (never
  // reusing or following anything already at that name), with mode 0600
  // from the start. Fails as "open DIR/NAME: ..." (PREFIX* for a random name).
  static Result<TempFile> Create(const std::string& dir, const TempName& name);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }

  // Each step fails with the system's error, as "chmod PATH: ...",
  // "write PATH: ...", "sync PATH: ...", "close PATH: ..." or
  // "rename PATH TARGET: ...".
  Result<void> Chmod(mode_t mode);
  Result<void> Write(std::string_view data);
  Result<void> Sync();
  Result<void> Close();
  Result<void> Rename(const std::string& target);
  // Gives the file the name `target` only if nothing holds it; fails with
  // EEXIST otherwise ("link PATH TARGET: file exists").
  Result<void> Publish(const std::string& target);

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  bool installed_ = false;
};

// Removes every file in `dir` whose name the rule makes: what a run killed
// half-way through a replacement left behind. Files of any other name are
// never touched. Returns the first failure to remove one ("remove PATH: ...");
// a missing file or directory is no failure.
Result<void> RemoveStaleTemps(const std::string& dir, const TempName& name);

// Between the shared steps and each system's side of the writer:
// `dir` joined with a temporary name ("." adds nothing, so a bare target
// keeps a bare temporary name);
std::string JoinTempPath(const std::string& dir, const std::string& name);
// and the flush of a new file's name with its folder. When it fails, the
// name is taken back ("sync PATH: ...").
Result<void> SyncNewName(const std::string& path);

// The phrase each step's failure is wrapped with ("writing node.json: ...").
// Steps and WriteThenReplace build them from a verb and a file name.
struct AtomicMessages {
  std::string create;  // removing a stale fixed-name temporary file, creating the new one
  std::string chmod;
  std::string write;
  std::string sync;
  std::string close;
  std::string rename;

  // Each step by its own verb and `name`, the file as the user knows it:
  // "setting the mode on NAME", "writing NAME", "flushing NAME", "closing
  // NAME", "installing NAME"; the creation as "creating TEMPORARY", by
  // default "creating a temporary NAME".
  static AtomicMessages Steps(std::string_view name, std::string_view temporary = {});
  // Every step up to the rename as "writing TEMP", the rename as
  // "replacing TARGET".
  static AtomicMessages WriteThenReplace(std::string_view temp, std::string_view target);
};

struct AtomicFileRules {
  TempName temp;
  mode_t mode = 0600;
  // Flush the temporary file to stable storage before the rename.
  bool sync = true;
  AtomicMessages messages;
  // Whether the wrapped cause names the failed call and its paths
  // ("write /x/.node.json-...: no space left on device") or is the system's
  // reason alone ("no space left on device").
  bool name_calls = true;
};

// Installs `data` at `path` as a new file of mode `mode`, never replacing or
// following anything already there: for a file that must not be lost, such
// as one holding the only copy of a private key. The data goes to a fresh
// temporary file beside the target (named by `temp`, mode 0600 before any
// byte is written, flushed to stable storage), which then takes the target's
// name only if nothing holds it (renameat2 with RENAME_NOREPLACE, or link and
// unlink where the file system cannot), and the directory is flushed. Stale
// temporary files of the rule's name are removed first. A run killed at any
// moment leaves no file or the whole file at `path`.
//
// Failures name the target, as the user knows it, with the step that failed:
// "open PATH: file exists" (something is already there), "open PATH: no such
// file or directory" (no such folder), "write PATH: ...", "sync PATH: ...".
// On every failure nothing is left at `path` nor under the temporary name.
Result<void> WriteNewFileAtomic(const std::string& path, std::string_view data, const TempName& temp,
                                mode_t mode = 0600);

// Installs `data` at `path` following the rules: removes stale temporary
// files of the rule's name from the target's directory, creates a fresh one
// (mode 0600), sets the mode, writes, flushes when the rules say so, closes
// and renames it over the target. On every way out the temporary file is
// closed and removed; a failure leaves the earlier file at `path` untouched.
// The directory must exist.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, const AtomicFileRules& rules);

// Hands a file's bytes to `write` piece by piece, in order, and stops at the
// first failure, its own or that of `write`.
using FilePieces = std::function<Result<void>(const std::function<Result<void>(std::string_view)>& write)>;

// WriteFileAtomic for data too long to hold whole: the temporary file gets
// each piece as `pieces` hands it over. A failure to write one is wrapped
// as any write's; a failure of `pieces` itself is returned as it is.
Result<void> WriteFileAtomic(const std::string& path, const FilePieces& pieces, const AtomicFileRules& rules);

}  // namespace support
