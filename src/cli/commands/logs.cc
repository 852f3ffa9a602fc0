#include "cli/commands/logs.h"

#include <cerrno>
#include <cstdio>

#include "cli/output.h"
#include "client/client.h"

namespace cli {

using support::Result;

Result<void> logs(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  client::Body body = TRY(in.api().Logs(in.ctx, org, name, in.flags.container));
  Result<void> copied = copyOut(*body);
  body->Close();
  // Ctrl-C is how a person stops following the log: not a failure.
  if (in.ctx.Done()) return {};
  return copied;
}

}  // namespace cli
