/*
 * Looks up a task or build that already exists at the server and reports on it, copies its output
 * or watches it again. The handlers that take an id first resolve organisation, app and id through
 * orgAppAndName, and TRY hands the first failure back to the caller. Showing a task or its output
 * rests on one GetTask, while the two watches pass the id on to watchTask and watchBuild.
 */
#include "cli/commands/watch.h"

#include <optional>
#include <string>

#include "cli/commands/delivery.h"
#include "cli/commands/tasks.h"
#include "cli/output.h"
#include "client/client.h"
#include "support/text.h"
#include "support/time.h"

namespace cli {

using support::Result;

namespace {

// "—" for what the task has not got (yet).
std::string orNone(const std::string& text) { return text.empty() ? "—" : text; }
std::string orNone(const std::optional<support::Time>& at) { return at ? support::FormatRFC1123Local(*at) : "—"; }

}  // namespace

Result<void> showTask(Invocation& in) {
  auto [org, app, id] = TRY(in.orgAppAndName());
  wire::Task t = TRY(in.api().GetTask(in.ctx, org, app, id));
  if (in.flags.json) return printJSON(t);
  // The exit code is tested for presence, not value, so a task that ended with 0 shows "0" and not
  // the dash.
  std::string report = t.ID + "\n" +                                                   //
                       "  status    " + orNone(t.Status) + "\n" +                      //
                       "  exit      " + (t.ExitCode ? std::to_string(*t.ExitCode) : "—") + "\n" + "  kind      " +
                       orNone(t.Kind) + "\n" +                        //
                       "  command   " + orNone(joinWords(t.Command)) + "\n" +          //
                       "  started   " + orNone(t.StartedAt) + "\n" +                   //
                       "  finished  " + orNone(t.FinishedAt) + "\n";
  if (!t.Error.empty()) report += "  error     " + t.Error + "\n";
  say(report);
  return {};
}

Result<void> showTaskOutput(Invocation& in) {
  auto [org, app, id] = TRY(in.orgAppAndName());
  wire::Task t = TRY(in.api().GetTask(in.ctx, org, app, id));
  // The output is stored once the task has ended.
  if (!t.Terminal()) {
    return support::Error("task " + id + " has not ended (it is " + orNone(t.Status) +
                          "); watch it: tarvolin task watch " + app + " " + id);
  }
  // An ended task without output is a success that prints nothing.
  if (!t.HasOutput) return {};
  return copyTaskOutput(in, org, app, t);
}

Result<void> watchTaskAgain(Invocation& in) {
  auto [org, app, id] = TRY(in.orgAppAndName());
  // Only the id is filled in and nothing is fetched here, so watchTask starts without a status.
  wire::Task t;
  t.ID = id;
  return watchTask(in, org, app, t);
}

Result<void> task(Invocation& in) {
  // This check must stay first, because the next line reads words[0].
  if (in.words.empty()) return in.usage();
  return support::UsageError("unknown task command " + support::Quote(in.words[0]));
}

Result<void> watchBuildAgain(Invocation& in) {
  auto [org, app, id] = TRY(in.orgAppAndName());
  // Whether a build that succeeds is released at once rests on the
  // connection; an app without one releases its builds by hand.
  auto source = in.api().GetSource(in.ctx, org, app);
  // Not found is the one failure let through; it becomes the default Source below.
  if (!source && !client::IsNotFound(source.error())) return source.error();
  return watchBuild(in, org, app, source ? *source : wire::Source{}, id);
}

Result<void> watch(Invocation& in) {
  if (in.words.empty()) return in.usage();
  return support::UsageError("unknown watch command " + support::Quote(in.words[0]));
}

}  // namespace cli
