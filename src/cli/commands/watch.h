// Finding work again that goes on at the server: one task's report and
// output, and the watch of a task or build that was started earlier (by
// `run --no-wait`, a watch stopped with Ctrl-C, a schedule or a push).
//
//   tarvolin task show web tsk_0123456789abcdef
//   tarvolin task output web tsk_0123456789abcdef > out.txt
//   tarvolin task watch web tsk_0123456789abcdef    # as `run` watches
//   tarvolin watch build web 6f1c9a7e-...           # as `build --wait` watches
#pragma once

#include "cli/invocation.h"

namespace cli {

// task show APP TASK: the task as a short report, or --json.
support::Result<void> showTask(Invocation& in);
// task output APP TASK: the ended task's stored output, byte for byte; a
// task still going is an error that says how to watch it.
support::Result<void> showTaskOutput(Invocation& in);
// task watch APP TASK and watch task APP TASK: watchTask from the task's
// current status on.
support::Result<void> watchTaskAgain(Invocation& in);
// task with a missing or unknown sub-word.
support::Result<void> task(Invocation& in);

// watch build APP BUILD: build --wait's watch of a build already queued.
support::Result<void> watchBuildAgain(Invocation& in);
// watch with a missing or unknown sub-word.
support::Result<void> watch(Invocation& in);

}  // namespace cli
