// One-off commands, their output, the release command, and schedules.
#include "sandbox/api.h"
#include "sandbox/cron.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

// One day, 24 * 60 * 60, itself allowed. The error messages below spell the number out, so they
// have to change with it.
constexpr int64_t kMaxTimeoutSeconds = 86400;

// Turns a null release into a conflict error, so callers can dereference the result straight after
// TRY.
Result<const wire::Deployment*> releaseToRunIn(const AppRecord& app) {
  const wire::Deployment* release = CurrentRelease(app);
  if (release == nullptr) {
    return Conflict(app.App.Slug + " has no release to run the command in; deploy it first");
  }
  return release;
}

// The emptiness test comes first because command[0] must not be read from an empty list. Only the
// program has to be non-empty: an empty argument after it passes.
bool goodCommand(const List<std::string>& command) { return !command.empty() && !command[0].empty(); }

// Callers need a pointer to the stored entry, not to a copy: updateSchedule writes through it and
// deleteSchedule finds the entry by its address.
Result<wire::Schedule*> schedule(Call& c, AppRecord& app) {
  const std::string& name = c.params.at(2);
  if (wire::Schedule* s = FindSchedule(app, name)) return s;
  return NotFound("no schedule called " + support::Quote(name) + " on " + app.App.Slug);
}

// The checks a timetable, zone, time limit and overrun rule get, whether a
// schedule is made or changed, and what the first two read as.
struct Timetable {
  // Either member stays empty when its text was refused, and nextRun then computes nothing.
  std::optional<Cron> cron;
  std::optional<cctz::time_zone> zone;
};
// Records every problem in checks instead of stopping at the first, so the caller must call Done
// before relying on the result. Both callers replace an empty zone with UTC beforehand.
Timetable checkTimetable(Checks& checks, const std::string& text, const std::string& zone, int64_t timeout,
                         const std::string& overrun) {
  Timetable t;
  checks.Require(!text.empty(), "schedule");
  // An empty text has already been reported as missing; parsing it too could add a second
  // complaint about the same field.
  if (!text.empty()) {
    auto cron = ParseCron(text);
    checks.Expect(cron.has_value(), "schedule", cron ? "" : cron.error().Message());
    if (cron) t.cron = *cron;
  }
  auto z = LoadZone(zone);
  checks.Expect(z.has_value(), "timezone", z ? "" : z.error().Message());
  if (z) t.zone = *z;
  // Zero passes here because createSchedule takes it as not given and stores 3600.
  checks.Expect(timeout >= 0 && timeout <= kMaxTimeoutSeconds, "timeout_seconds", "must be from 1 to 86400");
  checks.Expect(overrun.empty() || overrun == "skip" || overrun == "allow", "overrun", "must be skip or allow");
  return t;
}

// None has two meanings: the cron or zone was refused, or the timetable never comes round, as with
// 30 February. Callers test cron and zone again to report only the second as a date problem.
std::optional<support::Time> nextRun(const Timetable& t, support::Time now) {
  if (!t.cron || !t.zone) return std::nullopt;
  return NextRun(*t.cron, *t.zone, now);
}

}  // namespace

Result<Reply> runTask(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::RunTaskParams>());
  Checks checks;
  checks.Expect(goodCommand(body.Command), "command", "is required: a program and its arguments");
  // Leaving the limit out is fine, but an explicit 0 is refused, so the 0 passed to StartTask
  // below can only mean that none was given. 86400 passes and 86401 does not.
  checks.Expect(!body.TimeoutSeconds || (*body.TimeoutSeconds > 0 && *body.TimeoutSeconds <= kMaxTimeoutSeconds),
                "timeout_seconds", "must be from 1 to 86400");
  TRY(checks.Done());
  const wire::Deployment& release = *TRY(releaseToRunIn(app));
  TaskRun* t =
      TRY(StartTask(app, release, "one-off", body.Command, body.TimeoutSeconds.value_or(0), c.now, c.settings));
  return Answer(t->Task, 201);
}

Result<Reply> listTasks(Call& c) {
  AppRecord& app = *TRY(c.App());
  List<wire::Task> tasks;
  // Copies only the public task; the outcome decided in advance and the output stay behind in
  // TaskRun.
  for (const TaskRun& t : app.Tasks) tasks.push_back(t.Task);
  return Listing(std::move(tasks));
}

// Searches this app alone, so the id of another app's task is answered as not found.
Result<Reply> getTask(Call& c) {
  AppRecord& app = *TRY(c.App());
  for (const TaskRun& t : app.Tasks) {
    if (t.Task.ID == c.params.at(2)) return Answer(t.Task);
  }
  return NotFound("no task " + support::Quote(c.params.at(2)) + " on " + app.App.Slug);
}

Result<Reply> taskOutput(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  // Checked before the stream is set up, so an unknown app or task gets an ordinary error reply
  // instead of an empty stream.
  TRY(getTask(c));  // the task exists

  // The output comes whole once the task has ended; until then the stream
  // stays open and waits.
  Reply r;
  r.content_type = "text/plain; charset=utf-8";
  // Shared through a pointer so that copies of the stream function agree on whether the output has
  // gone out.
  auto sent = std::make_shared<bool>(false);
  // Slugs and id are captured by value and looked up afresh on each pass, because the records can
  // change or vanish between passes. The host is captured by reference and must outlive the
  // stream.
  r.stream = [&host = c.host, org_slug = org.Org.Slug, app_slug = c.params.at(1), id = c.params.at(2), sent,
              pace = c.settings.pace]() -> std::optional<std::string> {
    while (!*sent) {
      std::optional<std::string> out;
      // Stays true unless the task is found, so deleting the task, its app or its organisation
      // during the wait ends the stream.
      bool gone = true;
      host.Locked([&](const State& s, support::Time) {
        for (const OrgRecord& o : s.Orgs) {
          if (o.Org.Slug != org_slug) continue;
          for (const AppRecord& a : o.Apps) {
            if (a.App.Slug != app_slug) continue;
            for (const TaskRun& t : a.Tasks) {
              if (t.Task.ID != id) continue;
              gone = false;
              if (t.Task.Terminal()) out = t.Output;
            }
          }
        }
      });
      if (gone) return std::nullopt;
      // Tests whether the task has ended, not whether it printed anything: a finished task without
      // output still yields one empty piece. The next call sees the flag set and ends the stream.
      if (out) {
        *sent = true;
        return out;
      }
      // Waits outside the Locked callback, half a pace at a time, and ends the stream when Wait
      // returns false.
      if (!host.Wait(pace / 2)) return std::nullopt;
    }
    return std::nullopt;
  };
  return r;
}

Result<Reply> setReleaseCommand(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::SetReleaseCommandParams>());
  Checks checks;
  // The present flag tells a missing command from an empty one: [] passes both checks and clears
  // the release command, while a list whose first entry is empty fails the second.
  checks.Expect(body.Command.present, "command", "is required ([] clears the release command)");
  checks.Expect(body.Command.empty() || goodCommand(body.Command), "command", "must start with a program");
  TRY(checks.Done());
  app.ReleaseCommand = body.Command;
  return Answer(app.App);
}

Result<Reply> createSchedule(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::CreateScheduleParams>());
  Checks checks;
  checks.Require(!body.Name.empty(), "name");
  checks.Expect(body.Name.empty() || ValidName(body.Name), "name", kNameRule);
  // Names must be unique within an app because the other schedule calls find their entry by name.
  checks.Expect(FindSchedule(app, body.Name) == nullptr, "name", "is taken on " + app.App.Slug);
  checks.Expect(goodCommand(body.Command), "command", "is required: a program and its arguments");
  std::string zone = body.Timezone.empty() ? "UTC" : body.Timezone;
  Timetable t = checkTimetable(checks, body.Schedule, zone, body.TimeoutSeconds, body.Overrun);
  std::optional<support::Time> next = nextRun(t, c.now);
  checks.Expect(!t.cron || !t.zone || next.has_value(), "schedule", "names no date the calendar has");
  TRY(checks.Done());

  // Done has passed, so cron and zone were both accepted and next holds a value; dereferencing it
  // before that check could read an empty optional. A limit of 0 is stored as 3600 seconds, one
  // hour.
  wire::Schedule s{.ID = TRY(NewUUID()),
                   .AppID = app.App.ID,
                   .Name = body.Name,
                   .Schedule = body.Schedule,
                   .Timezone = zone,
                   .Command = body.Command,
                   .TimeoutSeconds = body.TimeoutSeconds > 0 ? body.TimeoutSeconds : 3600,
                   .Enabled = true,
                   .Overrun = body.Overrun.empty() ? "skip" : body.Overrun,
                   .NextRunAt = *next,
                   .LastRunAt = std::nullopt,
                   .LastTaskID = "",
                   .LastError = "",
                   .CreatedAt = c.now,
                   .UpdatedAt = c.now};
  app.Schedules.push_back(s);
  return Answer(s, 201);
}

Result<Reply> listSchedules(Call& c) { return Listing(TRY(c.App())->Schedules); }

Result<Reply> updateSchedule(Call& c) {
  AppRecord& app = *TRY(c.App());
  wire::Schedule& s = *TRY(schedule(c, app));
  auto ch = TRY(c.Body<wire::UpdateScheduleParams>());
  if (!ch.Enabled && !ch.Schedule && !ch.Timezone && !ch.Command && !ch.TimeoutSeconds && !ch.Overrun) {
    return BadRequest("nothing to change: send enabled, schedule, timezone, command, timeout_seconds or overrun");
  }
  // Changes go into a copy, so a failed check leaves the stored schedule as it was. The checks
  // then see the merged result, including fields the request did not touch.
  wire::Schedule next = s;
  if (ch.Enabled) next.Enabled = *ch.Enabled;
  if (ch.Schedule) next.Schedule = *ch.Schedule;
  if (ch.Timezone) next.Timezone = ch.Timezone->empty() ? "UTC" : *ch.Timezone;
  if (ch.Command) next.Command = *ch.Command;
  if (ch.TimeoutSeconds) next.TimeoutSeconds = *ch.TimeoutSeconds;
  if (ch.Overrun) next.Overrun = ch.Overrun->empty() ? "skip" : *ch.Overrun;

  Checks checks;
  checks.Expect(goodCommand(next.Command), "command", "is required: a program and its arguments");
  Timetable t = checkTimetable(checks, next.Schedule, next.Timezone, next.TimeoutSeconds, next.Overrun);
  // Computed even for a paused schedule, so a timetable that never comes round is refused there
  // too.
  std::optional<support::Time> when = nextRun(t, c.now);
  checks.Expect(!t.cron || !t.zone || when.has_value(), "schedule", "names no date the calendar has");
  TRY(checks.Done());

  // Resuming, or a new timetable, counts from now: runs missed while paused
  // are not made up.
  if (next.Enabled && (!s.Enabled || ch.Schedule || ch.Timezone)) next.NextRunAt = *when;
  next.UpdatedAt = c.now;
  // Has to come last: the test for resuming above compares the new Enabled with the old one still
  // in s.
  s = next;
  return Answer(s);
}

Result<Reply> deleteSchedule(Call& c) {
  AppRecord& app = *TRY(c.App());
  wire::Schedule& s = *TRY(schedule(c, app));
  // Compares addresses, not names: erasing moves later entries down over the removed one, so
  // s.Name could change midway. The reference s must not be used afterwards.
  std::erase_if(app.Schedules, [&](const wire::Schedule& x) { return &x == &s; });
  return NoContent();
}

// Looks at neither Enabled nor Overrun, so a paused schedule can still be run by hand.
Result<Reply> runSchedule(Call& c) {
  AppRecord& app = *TRY(c.App());
  wire::Schedule& s = *TRY(schedule(c, app));
  const wire::Deployment& release = *TRY(releaseToRunIn(app));
  TaskRun* t = TRY(StartTask(app, release, "scheduled", s.Command, s.TimeoutSeconds, c.now, c.settings));
  t->ScheduleName = s.Name;
  // An extra run: the timetable and the next run stay as they are.
  s.LastRunAt = c.now;
  // Reached only once StartTask has succeeded, so a failed start leaves the last run and its task
  // id unchanged.
  s.LastTaskID = t->Task.ID;
  return Answer(t->Task, 201);
}

}  // namespace sandbox
