#include "cli/commands/tasks.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/command_table.h"
#include "cli/output.h"
#include "client/client.h"
#include "support/text.h"
#include "support/time.h"

namespace cli {

using support::Error;
using support::Quote;
using support::Result;

namespace {

// An exit code in decimal, "—" before there is one.
std::string exitText(const wire::Task& t) { return t.ExitCode ? std::to_string(*t.ExitCode) : "—"; }

// When the task started, in the local zone; "—" before it has.
std::string started(const wire::Task& t) { return t.StartedAt ? support::FormatRFC822Local(*t.StartedAt) : "—"; }


// A schedule's state: paused wins; an enabled one whose last run went wrong
// is "skipped".
std::string scheduleState(const wire::Schedule& s) {
  if (!s.Enabled) return "paused";
  if (!s.LastError.empty()) return "skipped";
  return "active";
}

}  // namespace

Result<void> copyTaskOutput(Invocation& in, const std::string& org, const std::string& app, const wire::Task& task) {
  client::Body body = TRY(in.api().TaskOutput(in.ctx, org, app, task.ID));
  Result<void> copied = copyOut(*body);
  body->Close();
  return copied;
}

Result<void> runCommand(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  const std::string& app = in.words[0];
  Words command = commandWords(in.words, 1);
  if (command.empty()) return in.usage();

  wire::Task task = TRY(in.api().RunTask(in.ctx, org, app, std::chrono::nanoseconds::zero(), command));
  if (in.flags.json && !in.flags.wait) return printJSON(task);
  sayErr("Running " + joinWords(command) + " on " + app + " (" + short_(task.ID) + ")\n");
  if (in.flags.noWait) return {};
  return watchTask(in, org, app, task);
}

Result<void> watchTask(Invocation& in, const std::string& org, const std::string& app, const wire::Task& task) {
  support::Context watch = watchContext(in);
  auto ended = in.api().WaitForTask(watch, org, app, task.ID, std::chrono::nanoseconds::zero(),
                                    [](const std::string& status) { sayErr("  " + status + "\n"); });
  if (!ended) {
    // Ctrl-C (or a termination signal, or TARVOLIN_WAIT_TIMEOUT) ends the
    // watching; the task goes on.
    if (watch.Done()) {
      sayErr("\nStopped watching. The command is still running: tarvolin tasks " + app + "\n");
      return stoppedWatching(in);
    }
    return ended.error();
  }
  // The result rests on the task's status alone, so a failed request or a
  // broken stream only cuts the output short.
  if (ended->HasOutput) (void)copyTaskOutput(in, org, app, *ended);
  if (in.flags.json) return printJSON(*ended);
  if (ended->Status == "succeeded") return {};
  if (!ended->Error.empty()) return workFailed(ended->Error);
  return workFailed("the command " + ended->Status);
}

// The listing is taken task by task as it arrives and never held: with
// --json each task is encoded at once and the listing has no ceiling;
// otherwise its row goes into the table at once, and since the table holds
// every row until it is aligned, the listing has the ceiling of an answer
// held whole.
Result<void> listTasks(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  if (in.flags.json) return printEach([&](auto add) { return in.api().EachTask(in.ctx, org, app, add); });
  auto t = table({"TASK", "STATUS", "EXIT", "KIND", "COMMAND", "STARTED"});
  bool any = false;
  TRY(in.api().EachTask(
      in.ctx, org, app,
      [&](wire::Task& k) -> Result<void> {
        any = true;
        row(t, {short_(k.ID), k.Status, exitText(k), k.Kind, truncate(joinWords(k.Command), 40), started(k)});
        return {};
      },
      /*keeps=*/true));
  if (!any) {
    say("No commands have been run on " + app + ".\n");
    return {};
  }
  return t.Flush();
}

Result<void> releaseCommand(Invocation& in) {
  if (in.words.empty()) return in.usage();
  std::string org = TRY(in.org());
  const std::string& app = in.words[0];
  Words command = commandWords(in.words, 1);
  // --clear ignores command words beside it; APP alone clears as well.
  if (in.flags.clear) command.clear();

  wire::App updated = TRY(in.api().SetReleaseCommand(in.ctx, org, app, command));
  if (in.flags.json) return printJSON(updated);
  if (!command.empty()) {
    say(app + " now runs " + Quote(joinWords(command)) + " before each release. A failure blocks the release.\n");
  } else {
    say("Cleared the release command on " + app + ". Deploys are no longer gated.\n");
  }
  return {};
}

Result<void> listSchedules(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  auto schedules = TRY(in.api().ListSchedules(in.ctx, org, app));
  if (in.flags.json) return printJSON(schedules);
  if (schedules.empty()) {
    say(app + " has no scheduled commands.\n");
    return {};
  }
  auto t = table({"NAME", "SCHEDULE", "TZ", "NEXT RUN", "STATE", "COMMAND"});
  for (const auto& s : schedules) {
    row(t, {s.Name, s.Schedule, s.Timezone, support::FormatRFC822Local(s.NextRunAt), scheduleState(s),
            truncate(joinWords(s.Command), 32)});
  }
  TRY(t.Flush());
  for (const auto& s : schedules) {
    if (!s.LastError.empty()) say("\n" + s.Name + ": " + s.LastError + "\n");
  }
  return {};
}

Result<void> addSchedule(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  const std::string& app = in.words[0];
  const std::string& name = in.words[1];
  Words command = commandWords(in.words, 2);
  if (in.flags.at.empty()) {
    return support::UsageError(R"(a schedule needs --at, for example --at "0 2 * * *" or --at @daily)");
  }
  if (command.empty()) return support::UsageError("a schedule needs a command to run");

  wire::Schedule created = TRY(
      in.api().CreateSchedule(in.ctx, org, app, name, in.flags.at, in.flags.timezone, command, 0, in.flags.overrun));
  if (in.flags.json) return printJSON(created);
  say("Scheduled " + Quote(name) + " on " + app + ": " + joinWords(command) + "\n" +
      "Next run: " + support::FormatRFC1123Local(created.NextRunAt) + " (" + created.Timezone + ")\n");
  return {};
}

Result<void> runSchedule(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  wire::Task task = TRY(in.api().RunSchedule(in.ctx, org, app, name));
  if (in.flags.json) return printJSON(task);
  say("Running " + Quote(name) + " on " + app + " now (task " + short_(task.ID) + "). Its timetable is unchanged.\n");
  if (in.flags.noWait) return {};
  return watchTask(in, org, app, task);
}

Result<void> setScheduleEnabled(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  const bool resume = in.command.sub.front() == "resume";
  wire::Schedule updated =
      TRY(in.api().UpdateSchedule(in.ctx, org, app, name, wire::UpdateScheduleParams{.Enabled = resume}));
  if (in.flags.json) return printJSON(updated);
  if (resume) {
    say("Resumed " + Quote(name) + " on " + app + ". Next run: " + support::FormatRFC1123Local(updated.NextRunAt) +
        "\n");
  } else {
    say("Paused " + Quote(name) + " on " + app + ". It will not run until resumed.\n");
  }
  return {};
}

Result<void> removeSchedule(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  TRY(in.api().DeleteSchedule(in.ctx, org, app, name));
  say("Removed the schedule " + Quote(name) + " from " + app + ".\n");
  return {};
}

Result<void> schedule(Invocation& in) {
  if (in.words.empty()) return in.usage();
  return support::UsageError("unknown schedule command " + Quote(in.words[0]));
}

}  // namespace cli
