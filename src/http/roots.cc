#include "http/roots.h"

#include <map>
#include <memory>
#include <mutex>

#include "support/file.h"
#include "support/pem.h"

namespace http::detail {

using support::Error;
using support::Result;

namespace {
constexpr char kVariable[] = "TARVOLIN_CA_FILE";
// The most a file of roots may hold: Debian's whole bundle of 144 roots is
// about 220 KB, and libcurl takes no more than 8 MB of them with the system's.
constexpr size_t kMaxRootsBytes = 4 << 20;
}  // namespace

Result<Roots> ReadRoots(const std::string& path) {
  const std::string prefix = std::string(kVariable) + ": ";
  auto text = support::ReadRegularFile(path, {.max_bytes = kMaxRootsBytes});
  if (!text) return support::Wrap(kVariable, text.error());
  if (text->empty()) return Error(prefix + path + " is empty");
  Roots roots{.Path = path};
  std::string_view rest = *text;
  while (auto block = support::NextPEMBlock(rest)) {
    if (block->Label != "CERTIFICATE") continue;
    roots.PEM += support::EncodePEM(block->Label, block->Body);
    roots.DER.push_back(std::move(block->Body));
  }
  if (roots.DER.empty()) return Error(prefix + path + " holds no PEM certificate");
  return roots;
}

Result<const Roots*> ExtraRoots(const std::string& path) {
  if (path.empty()) return nullptr;
  // Read once per file: every request of a run asks.
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<const Result<Roots>>> read;
  std::lock_guard lock(mu);
  auto& slot = read[path];
  if (!slot) slot = std::make_unique<const Result<Roots>>(ReadRoots(path));
  if (!*slot) return slot->error();
  return &slot->value();
}

}  // namespace http::detail
