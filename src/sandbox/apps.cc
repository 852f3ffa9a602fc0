// Apps, who may open them, their settings, and what their replicas use and
// write.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

// Takes the place of a container port of 0 in a new app.
constexpr int64_t kDefaultPort = 8080;
constexpr char kNothingDeployed[] = "Nothing is deployed yet; it serves a placeholder page.";

// A number from 0 to 1 that stays put for the same inputs: the sandbox's
// stand-in for measurements.
double wobble(std::string_view seed, int64_t n) {
  // The first six hex digits of the hash make a 24-bit number, at most 16777215, so the quotient
  // runs from 0 to 1 inclusive. "800000" gives about 0.5.
  std::string h = SHA256Hex(std::string(seed) + "/" + std::to_string(n));
  unsigned v = 0;
  std::from_chars(h.data(), h.data() + 6, v, 16);
  return static_cast<double>(v) / 16777215.0;
}

}  // namespace

// Gathers every field fault before it builds anything, so one 422 names them all. The app is
// assembled in a local record and joins the organisation only at the end; a failing RandomHex
// therefore leaves the organisation unchanged. The pointer returned refers to the element inside
// org.Apps, so use it before that list changes again.
Result<AppRecord*> AddApp(OrgRecord& org, const wire::CreateAppParams& p, support::Time now) {
  Checks checks;
  checks.Require(!p.Slug.empty(), "slug");
  checks.Expect(p.Slug.empty() || ValidName(p.Slug), "slug", kNameRule);
  checks.Expect(FindApp(org, p.Slug) == nullptr, "slug", "is taken");
  // 0 passes as "not given" and becomes kDefaultPort below.
  checks.Expect(p.ContainerPort >= 0 && p.ContainerPort <= 65535, "container_port", "must be a port from 1 to 65535");
  // 0 is the default size.
  checks.Size(p.CPUMillicores != 0 ? std::optional(p.CPUMillicores) : std::nullopt,
              p.MemoryMiB != 0 ? std::optional(p.MemoryMiB) : std::nullopt);
  TRY(checks.Done());

  // The third rung of the ladder fills in a size left at 0. Negative sizes were refused above, so
  // the "> 0" tests below only tell a given size from a missing one.
  const wire::Size& small = SizeLadder()[2];
  AppRecord a;
  a.App = {.ID = "app_" + TRY(RandomHex(6)),
           .Slug = p.Slug,
           .Name = p.Name.empty() ? p.Slug : p.Name,
           .Hostname = p.Slug + "." + org.Org.Slug + ".sandbox.test",
           .DesiredState = "running",
           .ObservedState = "starting",
           .Message = kNothingDeployed,
           .Settled = false,
           .Replicas = 1,
           .ContainerPort = p.ContainerPort > 0 ? p.ContainerPort : kDefaultPort,
           .CPUMillicores = p.CPUMillicores > 0 ? p.CPUMillicores : small.CPUMillicores,
           .MemoryMiB = p.MemoryMiB > 0 ? p.MemoryMiB : small.MemoryMiB};
  // This time and Transition say which move is under way and since when; setAppState sets the same
  // pair when it starts a move.
  a.StateChangedAt = now;
  a.Transition = "starting";
  a.HTTP = {.Access = "public", .BasicAuth = false};
  // The web process copies its size from a.App, so that record has to be filled in first for the
  // two to agree.
  a.Processes.push_back({.Name = "web",
                         .Command = {},
                         .Replicas = 1,
                         .CPUMillicores = a.App.CPUMillicores,
                         .MemoryMiB = a.App.MemoryMiB,
                         .Web = true});
  a.Scaling.Mode = "manual";
  org.Apps.push_back(std::move(a));
  return &org.Apps.back();
}

Result<Reply> listApps(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  List<wire::App> apps;
  for (const AppRecord& a : org.Apps) apps.push_back(a.App);
  return Listing(std::move(apps));
}

Result<Reply> getApp(Call& c) { return Answer(TRY(c.App())->App); }

Result<Reply> createApp(Call& c) {
  // The organisation comes before the body, so a caller who does not belong to it gets 404
  // whatever was sent.
  OrgRecord& org = *TRY(c.Org());
  auto body = TRY(c.Body<wire::CreateAppParams>());
  AppRecord& app = *TRY(AddApp(org, body, c.now));
  return Answer(app.App, 201);
}

Result<Reply> deleteApp(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  AppRecord& app = *TRY(c.App());
  // Goes by the start of the slug alone: "prod-api" and "products" are guarded, "api-prod" is not.
  if (app.App.Slug.starts_with("prod")) {
    // Production apps are guarded: an owner accepts their deletion first
    // (POST /v1/approvals/ID/accept). Asking again names the same approval.
    const Approval* pending = nullptr;
    // A request is added only when this search finds none, so repeated calls answer with the same
    // ID.
    for (const Approval& a : c.state.Approvals) {
      if (a.AppID == app.App.ID) pending = &a;
    }
    if (pending == nullptr) {
      c.state.Approvals.push_back({.ID = "apr_" + TRY(RandomHex(6)),
                                   .Org = org.Org.Slug,
                                   .AppID = app.App.ID,
                                   .Summary = "delete the app " + app.App.Slug + " in " + org.Org.Slug,
                                   .RequestedBy = c.user->User.ID,
                                   .CreatedAt = c.now});
      // Taken after the push_back, so it points at the stored approval and not at something the
      // growing list has moved.
      pending = &c.state.Approvals.back();
    }
    // 202 means that nothing has been deleted yet. The approval's ID goes out in both the header
    // and the body, and acceptApproval does the deletion.
    Reply r;
    r.status = 202;
    r.headers.emplace_back("X-Tarvolin-Approval", pending->ID);
    r.body = TRY(
        support::json::Encode(wire::ApprovalEnvelope{.Approval = {.ID = pending->ID, .Summary = pending->Summary}}));
    return r;
  }
  // Compares addresses, so exactly the record found above goes. The reference app must not be used
  // after this.
  std::erase_if(org.Apps, [&](const AppRecord& a) { return &a == &app; });
  return NoContent();
}

Result<Reply> acceptApproval(Call& c) {
  const std::string& id = c.params.at(0);
  auto it =
      std::find_if(c.state.Approvals.begin(), c.state.Approvals.end(), [&](const Approval& a) { return a.ID == id; });
  OrgRecord* org = nullptr;
  bool owner = false;
  for (OrgRecord& o : c.state.Orgs) {
    // The test for end() comes first because it->Org may not be read for an unknown ID. Such an ID
    // leaves org null and ends in the 404 below.
    if (it == c.state.Approvals.end() || o.Org.Slug != it->Org) continue;
    for (const Member& m : o.Members) {
      if (m.UserID != c.user->User.ID) continue;
      org = &o;
      owner = m.Role == "owner";
    }
  }
  // Someone outside the organisation learns nothing of its approvals.
  if (org == nullptr) return NotFound("no approval " + support::Quote(id) + " waits in your organizations");
  if (!owner) return Fail(403, "forbidden", "only an owner of " + org->Org.Slug + " can accept this change");
  // The answer and the app's ID are copied out because the erase below invalidates the iterator.
  wire::ApprovalEnvelope accepted{.Approval = {.ID = it->ID, .Summary = it->Summary}};
  std::string app_id = it->AppID;
  c.state.Approvals.erase(it);
  // Matches by ID, not slug, so another app that has since taken the slug is not deleted. If the
  // app is already gone, nothing is removed and the approval still counts as accepted.
  std::erase_if(org->Apps, [&](const AppRecord& a) { return a.App.ID == app_id; });
  return Answer(accepted);
}

Result<Reply> setAppState(Call& c) {
  AppRecord& app = *TRY(c.App());
  // The action is the last segment of the path. "stop" and "start" are recognised; anything else
  // is handled as a restart.
  const std::string& action = c.req.segments.back();
  if (action == "stop") {
    app.App.DesiredState = "stopped";
    app.Transition = "stopping";
  } else {
    app.App.DesiredState = "running";
    app.Transition = action == "start" ? "starting" : "restarting";
  }
  // The wanted state changes at once, while the observed one shows the move: a stop answers with
  // "stopped" wanted and "stopping" observed, not yet settled.
  app.App.ObservedState = app.Transition;
  app.App.Settled = false;
  app.StateChangedAt = c.now;
  return Answer(app.App, 202);
}

Result<Reply> getHTTPOptions(Call& c) { return Answer(TRY(c.App())->HTTP); }

Result<Reply> setAccess(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::SetAccessParams>());
  Checks checks;
  checks.Require(!body.Access.empty(), "access");
  checks.Expect(body.Access.empty() || body.Access == "public" || body.Access == "team" || body.Access == "private",
                "access", "must be public, team or private");
  TRY(checks.Done());
  app.HTTP.Access = body.Access;
  return Answer(app.HTTP);
}

Result<Reply> setEnv(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& name = c.params.at(2);
  auto body = TRY(c.Body<wire::SetEnvParams>());
  // "API_KEY2" and "_x" pass; an empty name, "2FAST" and "MY-VAR" do not.
  bool good_name = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char ch : name) {
    good_name = good_name &&
                ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
  }
  Checks checks;
  checks.Expect(good_name, "name", "must be letters, digits and underscores, not starting with a digit");
  // Only a missing value is refused; an empty string is a value and is stored.
  checks.Require(body.Value.has_value(), "value");
  TRY(checks.Done());
  // Replaces any earlier entry whole, the Secret flag along with the value.
  app.Env[name] = {.Value = *body.Value, .Secret = body.IsSecret};
  return NoContent();
}

Result<Reply> usage(Call& c) {
  AppRecord& app = *TRY(c.App());
  List<wire::ReplicaUsage> replicas;
  // Returns before the reading is counted, so a stopped app keeps its last reading time.
  if (app.App.DesiredState != "running") return Listing(std::move(replicas));

  // CPU is a rate: it needs an earlier reading to compare with.
  bool first = app.UsageReadings == 0;
  // Must be worked out before LastReadingAt is overwritten below, or the interval would be zero.
  double since = first ? 0 : static_cast<double>(MillisBetween(app.LastReadingAt, c.now)) / 1000.0;
  app.UsageReadings++;
  app.LastReadingAt = c.now;
  for (const wire::Process& p : app.Processes) {
    for (int64_t i = 0; i < p.Replicas; i++) {
      // Replicas are numbered across all processes: with two of web and one of worker, the
      // worker's is number 3.
      int64_t n = static_cast<int64_t>(replicas.size()) + 1;
      std::string seed = app.App.ID + "/" + std::to_string(n);
      int64_t limit = p.MemoryMiB * 1024 * 1024;
      wire::ReplicaUsage u;
      u.Replica = n;
      if (!first) {
        // Falls between 4.0 and 64.0 percent in steps of 0.1: a wobble of 0.5 gives 340, and then
        // 34.0. The reading's number is part of the input, so the figure moves from one call to
        // the next.
        u.CPUPercent = std::round(wobble(seed + "/cpu", app.UsageReadings) * 600.0 + 40.0) / 10.0;
        u.SinceSeconds = std::round(since * 10.0) / 10.0;
      }
      // Between 35 and 60 percent of the limit, which keeps it below the fixed peak of 72 percent.
      u.MemoryBytes =
          static_cast<int64_t>(static_cast<double>(limit) * (0.35 + 0.25 * wobble(seed, app.UsageReadings)));
      u.MemoryPeakBytes = static_cast<int64_t>(static_cast<double>(limit) * 0.72);
      u.MemoryLimitBytes = limit;
      u.OOMKills = 0;
      // The cast drops the fraction, so this is 4 to 9, or 10 if the wobble is exactly 1.
      u.Pids = 4 + static_cast<int64_t>(wobble(seed + "/pids", app.UsageReadings) * 6);
      u.PidsLimit = 512;
      replicas.push_back(u);
    }
  }
  return Listing(std::move(replicas));
}

namespace {

const char* const kLogLines[] = {
    "GET / 200 4ms",          "GET /healthz 200 1ms",     "GET /static/app.css 200 2ms", "POST /api/notes 201 18ms",
    "GET /api/notes 200 9ms", "GET /favicon.ico 404 1ms",
};

// The next line of the log: what a replica of the app (or one container in
// it) might write, stamped with the time.
std::string logLine(const AppRecord& app, const std::string& container, int64_t n, support::Time now) {
  std::string stamp =
      support::FormatRFC3339(support::Time{.unix_seconds = now.unix_seconds, .nanos = 0, .offset_seconds = 0});
  // Held to at least 1 because it divides below. The count is that of the first process, for
  // container lines too.
  int64_t replicas = app.Processes.empty() ? 1 : std::max<int64_t>(app.Processes.front().Replicas, 1);
  std::string who = (container.empty() ? "web" : container) + "." + std::to_string(n % replicas + 1);
  // The order of these tests matters: a stopped app writes only the notice, a container writes
  // heartbeats whether or not anything is deployed, and the placeholder line comes before the
  // sample requests.
  if (app.App.DesiredState != "running")
    return stamp + " " + app.App.Slug + " is stopped; nothing writes to its log\n";
  if (!container.empty()) return stamp + " " + who + " heartbeat " + std::to_string(n) + " ok\n";
  if (app.Deployments.empty()) return stamp + " " + who + " GET / 200 1ms (placeholder page)\n";
  return stamp + " " + who + " " + kLogLines[n % std::size(kLogLines)] + "\n";
}

}  // namespace

Result<Reply> logs(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  AppRecord& app = *TRY(c.App());
  std::string container;
  if (auto it = c.req.query.find("container"); it != c.req.query.end()) container = it->second;
  // Checked before streaming starts, while a 404 can still be the answer.
  if (!container.empty()) {
    bool found = false;
    for (const wire::Container& k : app.Containers) found = found || k.Name == container;
    if (!found) {
      return NotFound("no container called " + support::Quote(container) + " in " + app.App.Slug + "'s replica");
    }
  }

  // The stream keeps sending a line per step until the client goes (a
  // write fails) or the server stops. It finds the app again each time, as
  // it may change or go meanwhile.
  Reply r;
  r.content_type = "text/plain; charset=utf-8";
  struct Cursor {
    int64_t n = 0;
  };
  // The position sits behind a shared pointer because the lambda's captures are const when it is
  // called, and so that copies of the stream function go on from the same line.
  auto cursor = std::make_shared<Cursor>();
  // Runs after the handler has returned, so it holds slugs, not references into the state. The
  // host is held by reference and has to outlive the stream.
  r.stream = [&host = c.host, org_slug = org.Org.Slug, app_slug = app.App.Slug, container, cursor,
              pace = c.settings.pace]() -> std::optional<std::string> {
    // The first piece goes out without a wait; later ones wait one pace, and a stopping server
    // ends the stream here.
    if (cursor->n > 0 && !host.Wait(pace)) return std::nullopt;
    // Stays empty when the organisation or the app is no longer found, which ends the stream. An
    // app created again under the same slug would carry it on.
    std::optional<std::string> out;
    host.Locked([&](const State& s, support::Time now) {
      for (const OrgRecord& o : s.Orgs) {
        if (o.Org.Slug != org_slug) continue;
        for (const AppRecord& a : o.Apps) {
          if (a.App.Slug != app_slug) continue;
          // The first piece brings a few recent lines at once.
          int count = cursor->n == 0 ? 3 : 1;
          std::string text;
          for (int i = 0; i < count; i++) text += logLine(a, container, cursor->n++, now);
          out = std::move(text);
        }
      }
    });
    return out;
  };
  return r;
}

}  // namespace sandbox
