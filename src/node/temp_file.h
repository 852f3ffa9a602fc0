// The temporary file behind every atomic replacement of host state.
//
//   auto tmp = TRY(nodefs::TempFile::Create(dir, ".node.json-"));
//   TRY(tmp.Chmod(0600));       // before any byte is written
//   TRY(tmp.Write(data));
//   TRY(tmp.Sync());
//   TRY(tmp.Close());
//   TRY(tmp.Rename(dir + "/node.json"));
//
// Whatever way the caller leaves, the destructor closes the file and removes
// it by its temporary name unless it was renamed into place.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/error.h"

namespace nodefs {

class TempFile {
 public:
  // Creates a new file named prefix + random suffix in `dir`, exclusively
  // (never reusing or following anything already at that name), mode 0600.
  static support::Result<TempFile> Create(const std::string& dir, const std::string& prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }

  // Each step fails with the system's error, as "chmod PATH: ...",
  // "write PATH: ...", "sync PATH: ...", "close PATH: ..." or
  // "rename PATH TARGET: ...".
  support::Result<void> Chmod(mode_t mode);
  support::Result<void> Write(std::string_view data);
  support::Result<void> Sync();
  support::Result<void> Close();
  support::Result<void> Rename(const std::string& target);

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  bool installed_ = false;
};

// The error of a failed system call on a path: "op path: reason", keeping
// the errno for IsNotFound and friends.
support::Error PathError(std::string_view op, const std::string& path, int err);

// The last element of a path ("identity.key" for "/x/identity.key").
std::string BaseName(const std::string& path);
// Everything before the last element ("/x" for "/x/identity.key", "." for a
// bare name, "/" for "/name").
std::string DirName(const std::string& path);

}  // namespace nodefs
