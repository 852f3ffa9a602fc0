/*
 * Passes a state file to support::WriteFileAtomic together with its temporary name, mode, sync
 * flag and error wording.
 */
#include "node/state_file.h"

#include "support/atomic_file.h"
#include "support/file.h"

namespace nodeagent {

support::Result<void> writeStateFile(const std::string& path, std::string_view data, mode_t mode,
                                     std::string_view temp_prefix) {
  const std::string name = support::BaseName(path);
  // For node.json the prefix ".node.json-" is its own; ".nodeid-" is not, so the messages then
  // name the target.
  const bool own_prefix = temp_prefix == "." + name + "-";
  return support::WriteFileAtomic(
      path, data,
      {
          .temp = support::TempName::Random(std::string(temp_prefix)),
          .mode = mode,
          .sync = true,
          .messages = support::AtomicMessages::Steps(name, own_prefix ? "" : "a temporary file for " + name),
      });
}

}  // namespace nodeagent
