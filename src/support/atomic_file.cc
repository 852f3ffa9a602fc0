// The atomic file writer's steps, shared by every system; the system's own
// calls (creating, flushing and renaming the temporary file, the folder's
// flush) are in atomic_file_posix.cc and atomic_file_windows.cc.
#include "support/atomic_file.h"

#include <optional>

#include "support/file.h"

namespace support {

namespace {

// The innermost link of a chain: the system's reason alone.
Error innermost(const Error& err) {
  const Error* e = &err;
  while (e->Cause() != nullptr) e = e->Cause();
  return *e;
}

}  // namespace

// dir joined with name; "." adds nothing, so a bare target keeps a bare
// temporary name.
std::string JoinTempPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && kPathSeparators.find(dir.back()) != std::string_view::npos) return dir + name;
  return dir + "/" + name;
}

bool TempName::Matches(std::string_view name) const {
  if (!random_suffix) return name == prefix;
  if (name.size() != prefix.size() + kTempSuffixLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

AtomicMessages AtomicMessages::Steps(std::string_view name, std::string_view temporary) {
  const std::string n(name);
  return {.create = temporary.empty() ? "creating a temporary " + n : "creating " + std::string(temporary),
          .chmod = "setting the mode on " + n,
          .write = "writing " + n,
          .sync = "flushing " + n,
          .close = "closing " + n,
          .rename = "installing " + n};
}

AtomicMessages AtomicMessages::WriteThenReplace(std::string_view temp, std::string_view target) {
  const std::string writing = "writing " + std::string(temp);
  return {.create = writing,
          .chmod = writing,
          .write = writing,
          .sync = writing,
          .close = writing,
          .rename = "replacing " + std::string(target)};
}

Result<void> WriteNewFileAtomic(const std::string& path, std::string_view data, const TempName& temp, mode_t mode) {
  // Every failure names the target with its step and the system's reason.
  auto fail = [&](std::string_view op, const Error& cause) { return PathError(op, path, innermost(cause).Errno()); };
  const std::string dir = DirName(path);
  if (auto r = RemoveStaleTemps(dir, temp); !r && !temp.random_suffix) return fail("open", r.error());
  auto tmp = TempFile::Create(dir, temp);
  if (!tmp) return fail("open", tmp.error());
  if (auto r = tmp->Chmod(mode); !r) return fail("chmod", r.error());
  if (auto r = tmp->Write(data); !r) return fail("write", r.error());
  if (auto r = tmp->Sync(); !r) return fail("sync", r.error());
  if (auto r = tmp->Close(); !r) return fail("close", r.error());
  if (auto r = tmp->Publish(path); !r) return fail("open", r.error());
  // The new name reaches stable storage with the folder. Should that fail,
  // the name may not last: it is taken back, so that the failure leaves
  // nothing behind, as every other one does.
  if (auto r = SyncNewName(path); !r) return fail("sync", r.error());
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, const AtomicFileRules& rules) {
  return WriteFileAtomic(path, [data](const auto& write) { return write(data); }, rules);
}

Result<void> WriteFileAtomic(const std::string& path, const FilePieces& pieces, const AtomicFileRules& rules) {
  const AtomicMessages& m = rules.messages;
  auto fail = [&](const std::string& phrase, const Error& cause) {
    return Wrap(phrase, rules.name_calls ? cause : innermost(cause));
  };
  const std::string dir = DirName(path);
  // A leftover under a random name is only litter; one under the fixed name
  // blocks the way.
  if (auto r = RemoveStaleTemps(dir, rules.temp); !r && !rules.temp.random_suffix) return fail(m.create, r.error());
  auto tmp = TempFile::Create(dir, rules.temp);
  if (!tmp) return fail(m.create, tmp.error());
  if (auto r = tmp->Chmod(rules.mode); !r) return fail(m.chmod, r.error());
  std::optional<Error> write_error;
  auto written = pieces([&](std::string_view piece) -> Result<void> {
    auto r = tmp->Write(piece);
    if (!r) write_error = r.error();
    return r;
  });
  if (write_error) return fail(m.write, *write_error);
  if (!written) return written.error();
  if (rules.sync) {
    if (auto r = tmp->Sync(); !r) return fail(m.sync, r.error());
  }
  if (auto r = tmp->Close(); !r) return fail(m.close, r.error());
  if (auto r = tmp->Rename(path); !r) return fail(m.rename, r.error());
  return {};
}

}  // namespace support
