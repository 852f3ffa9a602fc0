#include "client/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/file.h"

namespace client {

using support::Error;
using support::Result;
using support::Wrap;

Result<std::string> ConfigPath() {
  const char* env = std::getenv("TARVOLIN_CONFIG");
  if (env != nullptr && *env != '\0') return std::string(env);
  auto dir = support::UserConfigDir();
  if (!dir) return Wrap("locating the user configuration directory", dir.error());
  return *dir + "/tarvolin/config.json";
}

Result<Config> LoadConfig() {
  std::string path = TRY(ConfigPath());
  Config cfg;
  auto bytes = support::ReadFile(path);
  if (!bytes && support::IsNotFound(bytes.error())) {
    cfg.path = path;
    return cfg;
  }
  if (!bytes) return Wrap("reading " + path, bytes.error());
  if (auto r = support::json::DecodeString(*bytes, cfg); !r) {
    return Wrap(path + " is not valid JSON", r.error());
  }
  cfg.path = path;
  return cfg;
}

// Writes the bytes to a fresh temporary file of mode 0600. A stale file or a
// planted link at that name is removed first and never followed, so the
// secret token cannot leak through wider bits or a redirected write.
static Result<void> writePrivateFile(const std::string& tmp, const std::string& data) {
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return Error::FromErrno(errno);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::FromErrno(errno);
  if (fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    return Error::FromErrno(err);
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      unlink(tmp.c_str());
      return Error::FromErrno(err);
    }
    off += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Error::FromErrno(err);
  }
  return {};
}

Result<void> Config::Save() {
  if (path.empty()) path = TRY(ConfigPath());
  std::string dir = ".";
  if (size_t slash = path.find_last_of('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (auto r = support::MkdirAll(dir, 0700); !r) return Wrap("creating " + dir, r.error());
  auto text = support::json::Encode(*this, 2);
  if (!text) return Wrap("encoding the configuration", text.error());
  text->push_back('\n');
  std::string tmp = path + ".tmp";
  if (auto r = writePrivateFile(tmp, *text); !r) return Wrap("writing " + tmp, r.error());
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Wrap("replacing " + path, Error::FromErrno(err));
  }
  return {};
}

}  // namespace client
