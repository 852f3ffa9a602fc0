// One-off commands, the task watcher, the release command and scheduled
// commands. The server runs the command, keeps its status and stores its
// output; these handlers start, watch and list them.
//
//   tarvolin run web -- rake db:migrate          # watch it to its end
//   tarvolin run web --no-wait -- rake cleanup   # start it and return
//   tarvolin tasks web
//   tarvolin release-command web -- rake db:migrate
//   tarvolin schedule add web nightly --at "0 2 * * *" -- rake reports
//   tarvolin schedule run web nightly
#pragma once

#include <string>

#include "cli/invocation.h"
#include "wire/records.h"

namespace cli {

// run APP [--] COMMAND [ARGS...]: starts the command and, unless --no-wait
// (or --json without --wait), watches it with watchTask. The "Running" line
// and the statuses go to standard error.
support::Result<void> runCommand(Invocation& in);

// Waits for the started task to end, writing each new status to standard
// error, then copies its stored output to standard output. The result is the
// final status: success for "succeeded" (or under --json, which prints the
// final task), else the task's error text or "the command <status>". An
// interrupt stops the watching, not the task, and succeeds.
support::Result<void> watchTask(Invocation& in, const std::string& org, const std::string& app,
                                const wire::Task& task);

// Copies the ended task's stored output to standard output byte for byte.
support::Result<void> copyTaskOutput(Invocation& in, const std::string& org, const std::string& app,
                                     const wire::Task& task);

// tasks APP: the app's tasks, in the server's order.
support::Result<void> listTasks(Invocation& in);

// release-command APP [--] COMMAND [ARGS...] | --clear APP
support::Result<void> releaseCommand(Invocation& in);

// schedule list|ls APP: the table, then each schedule's last error.
support::Result<void> listSchedules(Invocation& in);
// schedule add|create APP NAME --at WHEN [--tz ZONE] [--overrun RULE] [--] CMD [ARGS...]
support::Result<void> addSchedule(Invocation& in);
// schedule run APP NAME: one run now, watched like `run`.
support::Result<void> runSchedule(Invocation& in);
// schedule pause|resume APP NAME: the sub-word says which.
support::Result<void> setScheduleEnabled(Invocation& in);
// schedule rm|remove|delete APP NAME
support::Result<void> removeSchedule(Invocation& in);
// schedule with a missing or unknown sub-word.
support::Result<void> schedule(Invocation& in);

}  // namespace cli
