#include "sandbox/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/atomic_file.h"
#include "support/file.h"
#include "support/text.h"

namespace sandbox {

using support::Result;

Result<std::unique_ptr<StateFile>> StateFile::Lock(const std::string& path) {
  const std::string lock = path + ".lock";
  auto fail = [&](std::string_view op, int err) {
    return support::Wrap("locking the state", support::PathError(op, lock, err));
  };
  // A sandbox that stops removes its lock file while it still holds the
  // lock: one opened before that is not the file at the name any more, and
  // is left for the new one.
  for (int attempt = 0; attempt < 8; attempt++) {
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("open", errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      char pid[32] = {};
      ssize_t n = err == EWOULDBLOCK ? pread(fd, pid, sizeof pid - 1, 0) : -1;
      close(fd);
      if (err != EWOULDBLOCK) return fail("flock", err);
      std::string holder = support::TrimSpace(std::string_view(pid, n > 0 ? static_cast<size_t>(n) : 0));
      return support::Errorf(
          "another tarvolin-sandbox%s runs on the state file %s; stop it first, or pick another --state",
          holder.empty() ? "" : (" (process " + holder + ")").c_str(), path.c_str());
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        int err = errno;
        unlink(lock.c_str());
        close(fd);
        return fail("write", err);
      }
      return std::unique_ptr<StateFile>(new StateFile(path, fd));
    }
    close(fd);
  }
  return support::Errorf("locking the state: %s keeps being replaced", lock.c_str());
}

StateFile::~StateFile() {
  unlink((path_ + ".lock").c_str());
  close(fd_);
}

namespace {

// The state file as the decoder reads it, a piece at a time: a state of
// many megabytes is never held as text beside its records.
class FileSource : public support::json::Source {
 public:
  FileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}
  ~FileSource() override { close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return support::PathError("read", path_, errno);
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

}  // namespace

Result<std::optional<State>> StateFile::Load() const {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<State>();
  if (fd < 0) return support::Wrap("reading the state", support::PathError("open", path_, errno));
  FileSource src(fd, path_);
  return std::optional<State>(TRY_WRAP("reading the state from " + path_, DecodeState(src)));
}

Result<void> StateFile::Save(const State& state) const {
  // Written as it is encoded, never held whole: a state of many megabytes
  // would otherwise take as much again, anew for every change.
  auto pieces = [&](const std::function<Result<void>(std::string_view)>& write) -> Result<void> {
    TRY(support::json::EncodeTo(state, 2, write));
    return write("\n");
  };
  // The state of a sandbox is not worth a flush to disk on every change;
  // the rename alone keeps the file whole.
  auto messages = support::AtomicMessages::Steps("the state file", "a temporary state file");
  messages.chmod = "setting the mode of the state file";
  messages.write = "writing the state";
  return support::WriteFileAtomic(path_, pieces,
                                  {.temp = support::TempName::Random("." + support::BaseName(path_) + "-"),
                                   .mode = 0600,
                                   .sync = false,
                                   .messages = std::move(messages)});
}

}  // namespace sandbox
