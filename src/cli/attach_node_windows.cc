// attach-node on Windows: host attachment is for Linux hosts, and the
// library that does it (src/node) is not part of this build. The command
// refuses before it reads a flag or touches a file.
#include "node/attach_node.h"

namespace nodeagent {

support::Result<void> attachNode(const support::Context&, const std::vector<std::string>&,
                                 const http::ClientConfig&) {
  return support::Error("attach-node runs on Linux hosts only");
}

// No flags to complete: the command takes none here.
std::vector<std::string> attachNodeFlagNames() { return {}; }

}  // namespace nodeagent
