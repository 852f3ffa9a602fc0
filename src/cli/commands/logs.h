// Following an app's live log stream.
//
//   tarvolin logs web                       # until the server ends it or Ctrl-C
//   tarvolin logs web --container proxy     # one sidecar of the replica
#pragma once

#include "cli/invocation.h"

namespace cli {

// logs APP [--container NAME]: copies the stream to standard output as it
// arrives; an interrupt ends it successfully.
support::Result<void> logs(Invocation& in);

}  // namespace cli
