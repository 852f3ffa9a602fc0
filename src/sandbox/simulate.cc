// The work the sandbox pretends to do, played out as time passes: apps
// settle into the state asked of them, builds and tasks move through their
// statuses, releases wait for their release command, schedules come due.
// Nothing runs in the background: every request first brings the state up
// to the present.
#include <cstdlib>

#include "sandbox/api.h"
#include "sandbox/cron.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

// How long each phase lasts, in steps of the pace.
constexpr int64_t kSettleSteps = 2;   // an app, from asking to being there
constexpr int64_t kQueuedSteps = 1;   // a build, before it starts
constexpr int64_t kBuildSteps = 3;    // a build, building
constexpr int64_t kPendingSteps = 1;  // a task, before it starts
constexpr int64_t kRunSteps = 2;      // a task, running (plus any sleep)
constexpr int64_t kDefaultTimeoutSeconds = 3600;

std::string join(const List<std::string>& words, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < words.size(); i++) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Decides how a command "goes". Only a few words are understood; the
// sandbox never executes anything.
void plan(TaskRun& t, int64_t pace_ms) {
  const List<std::string>& w = t.Task.Command;
  std::string first = w.empty() ? "" : w[0];
  t.RunMillis = kRunSteps * pace_ms;
  t.FinalStatus = "succeeded";
  t.FinalExitCode = 0;
  if (first == "echo") {
    t.Output = join(w, 1) + "\n";
  } else if (first == "true") {
    t.Output = "";
  } else if (first == "sleep") {
    double seconds = w.size() > 1 ? std::strtod(w[1].c_str(), nullptr) : 0;
    if (seconds > 0 && seconds <= 86400) t.RunMillis += static_cast<int64_t>(seconds * 1000);
  } else if (first == "false" || first == "exit") {
    int64_t code = first == "false" ? 1 : (w.size() > 1 ? std::strtoll(w[1].c_str(), nullptr, 10) : 0);
    t.FinalExitCode = code;
    if (code != 0) {
      t.FinalStatus = "failed";
      t.FinalError = support::Sprintf("the command exited with status %lld", static_cast<long long>(code));
    }
  } else {
    t.Output =
        "(the sandbox did not run " + support::Quote(join(w)) + "; on an installation its output would be here)\n";
  }
  int64_t limit_ms = t.Task.TimeoutSeconds * 1000;
  if (t.RunMillis > limit_ms) {
    t.RunMillis = limit_ms;
    t.FinalStatus = "failed";
    t.FinalExitCode.reset();
    t.FinalError = support::Sprintf("the command ran past its time limit of %lld seconds and was stopped",
                                    static_cast<long long>(t.Task.TimeoutSeconds));
  }
}

const TaskRun* findTask(const AppRecord& app, const std::string& id) {
  for (const TaskRun& t : app.Tasks) {
    if (t.Task.ID == id) return &t;
  }
  return nullptr;
}

bool advanceTask(AppRecord& app, TaskRun& t, support::Time now, int64_t pace_ms) {
  if (t.Task.Terminal()) return false;
  int64_t pending = kPendingSteps * pace_ms;
  int64_t elapsed = MillisBetween(t.Task.CreatedAt, now);
  std::string before = t.Task.Status;
  if (elapsed >= pending) t.Task.StartedAt = Later(t.Task.CreatedAt, pending);
  if (elapsed >= pending + t.RunMillis) {
    t.Task.Status = t.FinalStatus;
    t.Task.ExitCode = t.FinalExitCode;
    t.Task.Error = t.FinalError;
    t.Task.HasOutput = !t.Output.empty();
    t.Task.FinishedAt = Later(t.Task.CreatedAt, pending + t.RunMillis);
    if (wire::Schedule* s = t.ScheduleName.empty() ? nullptr : FindSchedule(app, t.ScheduleName)) {
      s->LastError = t.FinalStatus == "succeeded" ? "" : (t.FinalError.empty() ? "the run failed" : t.FinalError);
    }
  } else if (elapsed >= pending) {
    t.Task.Status = "running";
  }
  return t.Task.Status != before;
}

bool advanceBuild(AppRecord& app, wire::Build& b, support::Time now, const Settings& settings) {
  if (b.Terminal()) return false;
  int64_t pace_ms = settings.pace.count();
  int64_t elapsed = MillisBetween(b.CreatedAt, now);
  std::string before = b.Status;
  if (elapsed >= (kQueuedSteps + kBuildSteps) * pace_ms) {
    b.FinishedAt = Later(b.CreatedAt, (kQueuedSteps + kBuildSteps) * pace_ms);
    if (b.GitRepoURL.find("fail") != std::string::npos) {
      b.Status = "failed";
      b.Error =
          "step 3 of 4 (compile) exited with status 2: the sandbox fails every build of a repository whose "
          "URL holds \"fail\"";
    } else {
      b.Status = "succeeded";
      b.ImageDigest = "sha256:" + SHA256Hex(b.ID + b.GitRepoURL + b.GitRef);
      if (app.Source && app.Source->AutoDeploy && app.Source->RepoURL == b.GitRepoURL) {
        // Refused only while an earlier release is still gated; that one
        // then stays the latest.
        (void)Release(app, b.ImageDigest, now, settings);
      }
    }
  } else if (elapsed >= kQueuedSteps * pace_ms) {
    b.Status = "building";
  }
  return b.Status != before;
}

// A release that waited for its release command goes live or fails.
bool advanceRelease(AppRecord& app, support::Time now) {
  if (app.ReleaseTaskID.empty()) return false;
  const TaskRun* t = findTask(app, app.ReleaseTaskID);
  if (t != nullptr && !t->Task.Terminal()) return false;
  for (wire::Deployment& d : app.Deployments) {
    if (d.Status != "releasing") continue;
    if (t != nullptr && t->Task.Status == "succeeded") {
      GoLive(app, d.ID, now);
    } else {
      d.Status = "failed";
      d.Error = "the release command failed: " + (t == nullptr ? std::string("its task is gone") : t->Task.Error);
    }
  }
  app.ReleaseTaskID.clear();
  return true;
}

bool settle(AppRecord& app, support::Time now, int64_t pace_ms) {
  if (app.App.Settled || MillisBetween(app.StateChangedAt, now) < kSettleSteps * pace_ms) return false;
  app.App.ObservedState = app.App.DesiredState;
  app.App.Settled = true;
  app.Transition.clear();
  return true;
}

bool advanceSchedule(AppRecord& app, wire::Schedule& s, support::Time now, const Settings& settings) {
  if (!s.Enabled || s.NextRunAt.IsZero() || MillisBetween(s.NextRunAt, now) < 0) return false;
  auto cron = ParseCron(s.Schedule);
  auto zone = cron ? LoadZone(s.Timezone) : Result<cctz::time_zone>(cron.error());
  if (!zone) {
    s.Enabled = false;
    s.LastError = "paused: " + zone.error().Message();
    return true;
  }
  std::string due = support::FormatRFC3339(s.NextRunAt);
  const wire::Deployment* release = CurrentRelease(app);
  const TaskRun* last = s.LastTaskID.empty() ? nullptr : findTask(app, s.LastTaskID);
  if (release == nullptr) {
    s.LastError = "skipped the run due at " + due + ": nothing is deployed";
  } else if (s.Overrun != "allow" && last != nullptr && !last->Task.Terminal()) {
    s.LastError = "skipped the run due at " + due + ": the previous run was still going";
  } else if (auto t = StartTask(app, *release, "scheduled", s.Command, s.TimeoutSeconds, now, settings); t) {
    (*t)->ScheduleName = s.Name;
    s.LastRunAt = now;
    s.LastTaskID = (*t)->Task.ID;
    s.LastError.clear();
  }
  // Runs missed while the sandbox was not running are not made up.
  if (auto next = NextRun(*cron, *zone, now)) {
    s.NextRunAt = *next;
  } else {
    s.Enabled = false;
  }
  s.UpdatedAt = now;
  return true;
}

}  // namespace

const wire::Deployment* CurrentRelease(const AppRecord& app) {
  for (const wire::Deployment& d : app.Deployments) {
    if (d.Status == "active") return &d;
  }
  return nullptr;
}

void GoLive(AppRecord& app, const std::string& deployment_id, support::Time now) {
  for (wire::Deployment& d : app.Deployments) {
    if (d.ID == deployment_id) {
      d.Status = "active";
      d.Error.clear();
    } else if (d.Status == "active") {
      d.Status = "superseded";
    }
  }
  app.App.DesiredState = "running";
  app.App.ObservedState = "deploying";
  app.App.Settled = false;
  app.App.Message.clear();
  app.Transition = "deploying";
  app.StateChangedAt = now;
}

Result<wire::Deployment> Release(AppRecord& app, const std::string& image_digest, support::Time now,
                                 const Settings& settings) {
  int64_t version = 0;
  for (const wire::Deployment& d : app.Deployments) {
    if (d.Status == "releasing") {
      return Conflict(support::Sprintf("v%lld is still waiting for its release command; try again when it is done",
                                       static_cast<long long>(d.Version)));
    }
    version = std::max(version, d.Version);
  }
  wire::Deployment d{.ID = TRY(NewUUID()),
                     .Version = version + 1,
                     .ImageDigest = image_digest,
                     .Status = "releasing",
                     .Error = "",
                     .CreatedAt = now};
  if (!app.ReleaseCommand.empty()) {
    TaskRun* t = TRY(StartTask(app, d, "release", app.ReleaseCommand, 0, now, settings));
    app.ReleaseTaskID = t->Task.ID;
    app.Deployments.insert(app.Deployments.begin(), d);
  } else {
    app.Deployments.insert(app.Deployments.begin(), d);
    GoLive(app, d.ID, now);
  }
  // The live release and one waiting for its release command stay, however old.
  KeepNewest(app.Deployments, kKeptReleases,
             [](const wire::Deployment& x) { return x.Status != "active" && x.Status != "releasing"; });
  for (const wire::Deployment& x : app.Deployments) {
    if (x.ID == d.ID) return x;
  }
  return d;
}

Result<TaskRun*> StartTask(AppRecord& app, const wire::Deployment& release, const std::string& kind,
                           List<std::string> command, int64_t timeout_seconds, support::Time now,
                           const Settings& settings) {
  TaskRun t;
  t.Task.ID = TRY(NewUUID());
  t.Task.DeploymentID = release.ID;
  t.Task.Kind = kind;
  t.Task.Command = std::move(command);
  t.Task.Command.MarkPresent();
  t.Task.Image = release.ImageDigest;
  t.Task.Status = "pending";
  t.Task.TimeoutSeconds = timeout_seconds > 0 ? timeout_seconds : kDefaultTimeoutSeconds;
  t.Task.CreatedAt = now;
  plan(t, settings.pace.count());
  app.Tasks.insert(app.Tasks.begin(), std::move(t));
  // A schedule that runs every minute would fill the state: only the
  // latest tasks are kept, and those still going.
  KeepNewest(app.Tasks, kKeptTasks, [](const TaskRun& x) { return x.Task.Terminal(); });
  return &app.Tasks.front();
}

bool Advance(State& s, support::Time now, const Settings& settings) {
  int64_t pace_ms = settings.pace.count();
  bool changed = false;
  for (OrgRecord& org : s.Orgs) {
    for (AppRecord& app : org.Apps) {
      for (size_t i = 0; i < app.Schedules.size(); i++)
        changed |= advanceSchedule(app, app.Schedules[i], now, settings);
      for (TaskRun& t : app.Tasks) changed |= advanceTask(app, t, now, pace_ms);
      changed |= advanceRelease(app, now);
      // A build that releases itself adds a deployment (and maybe a task),
      // never a build, so the walk is safe.
      for (wire::Build& b : app.Builds) changed |= advanceBuild(app, b, now, settings);
      changed |= settle(app, now, pace_ms);
    }
  }
  std::erase_if(s.Sessions, [&](const Session& x) { return MillisBetween(now, x.ExpiresAt) <= 0; });
  return changed;
}

}  // namespace sandbox
