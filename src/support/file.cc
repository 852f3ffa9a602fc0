/*
 * Handles paths purely as text, without touching the file system. Each separator test goes through
 * kPathSeparators, so the same code serves every platform that defines it.
 */
#include "support/file.h"

namespace support {

Error PathError(std::string_view op, const std::string& path, int err) {
  return Wrap(std::string(op) + " " + path, Error::FromErrno(err));
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (kPathSeparators.find(out.back()) == std::string_view::npos) out += kPathSeparators.back();
  out += name;
  return out;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && kPathSeparators.find(p.back()) != std::string_view::npos) p.pop_back();
  size_t slash = p.find_last_of(kPathSeparators);
  // A lone "/" has no element after it and comes back whole; "/x/" was trimmed to "/x" and gives
  // "x".
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

}  // namespace support
