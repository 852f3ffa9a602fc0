// Process types, replica counts, init containers and sidecars, the scaling
// policy with its history, and the size ladder.
#include <algorithm>

#include "sandbox/api.h"
#include "support/text.h"

namespace sandbox {
namespace {

// The messages in the checks below spell this limit out as 20, so the two have to change together.
constexpr int64_t kMaxReplicas = 20;

// The pointer leads into app.Processes, so adding or removing a process can leave it dangling.
// Null means there is no process of that name.
wire::Process* findProcess(AppRecord& app, std::string_view name) {
  for (wire::Process& p : app.Processes) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

// Returns a reference into app.Processes, with the same limits on its life as findProcess. The
// fallback needs a list that is not empty, which deleteProcess preserves by refusing to remove the
// web process.
wire::Process& web(AppRecord& app) {
  for (wire::Process& p : app.Processes) {
    if (p.Web) return p;
  }
  return app.Processes.front();  // an app always has its web process
}

// The rung of the ladder with this size, or null.
const wire::Size* rungOf(int64_t cpu, int64_t memory) {
  // Both numbers must match exactly; a process with a rung's CPU but another amount of memory is
  // on no rung.
  for (const wire::Size& s : SizeLadder()) {
    if (s.CPUMillicores == cpu && s.MemoryMiB == memory) return &s;
  }
  return nullptr;
}

// The ladder position of a rung name, or -1.
int rungIndex(std::string_view name) {
  const auto& ladder = SizeLadder();
  for (size_t i = 0; i < ladder.size(); i++) {
    if (ladder[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

// The app's replica count and size follow its processes.
void refreshApp(AppRecord& app) {
  // Call this after every change to a process, or the app's totals go stale. Replicas are summed
  // over all processes, while the size is the web process's alone: web with 2 and a worker with 3
  // give 5 replicas at the web size.
  int64_t replicas = 0;
  for (const wire::Process& p : app.Processes) replicas += p.Replicas;
  app.App.Replicas = replicas;
  app.App.CPUMillicores = web(app).CPUMillicores;
  app.App.MemoryMiB = web(app).MemoryMiB;
}

// Call this after the change is made: the "to" values are read from the web process as it stands
// now, so the caller has to save the "from" values beforehand.
void recordEvent(AppRecord& app, support::Time now, std::string move, const std::string& from_size,
                 int64_t from_replicas, std::string reason) {
  const wire::Process& w = web(app);
  const wire::Size* rung = rungOf(w.CPUMillicores, w.MemoryMiB);
  // Capacity is what one replica of this size takes at once, times the replicas. A rung with a
  // concurrency of 50 and 3 replicas gives 150, and the demand below is played as 40 percent of
  // that, 60. A size off the ladder counts as 0.
  int64_t capacity = rung == nullptr ? 0 : rung->Concurrency * w.Replicas;
  app.Events.insert(app.Events.begin(), wire::ScalingEvent{.CreatedAt = now,
                                                           .Move = std::move(move),
                                                           .FromSize = from_size,
                                                           .ToSize = rung == nullptr ? "custom" : rung->Name,
                                                           .FromReplicas = from_replicas,
                                                           .ToReplicas = w.Replicas,
                                                           .Demand = static_cast<double>(capacity) * 0.4,
                                                           .Capacity = static_cast<double>(capacity),
                                                           .Disruptive = from_size != (rung ? rung->Name : ""),
                                                           .Reason = std::move(reason)});
  // New events go in at the front, so cutting the tail drops the oldest.
  if (app.Events.size() > kKeptEvents) app.Events.resize(kKeptEvents);
}

std::string sizeName(const wire::Process& p) {
  const wire::Size* rung = rungOf(p.CPUMillicores, p.MemoryMiB);
  return rung == nullptr ? "custom" : rung->Name;
}

// Init containers run in the order of their positions, numbered from 1
// without gaps; sidecars follow in the order they were added.
void orderContainers(AppRecord& app) {
  std::stable_sort(app.Containers.begin(), app.Containers.end(),
                   [](const wire::Container& a, const wire::Container& b) {
                     // Init containers sort before the others. Two sidecars compare as equal
                     // whichever way round they are asked, and the stable sort then leaves them in
                     // the order they were added.
                     bool ai = a.Role == "init", bi = b.Role == "init";
                     if (ai != bi) return ai;
                     return ai && a.Position < b.Position;
                   });
  int64_t n = 0;
  // Renumbering closes gaps, so init positions 2, 3 and 6 become 1, 2 and 3. Sidecars get 0.
  for (wire::Container& k : app.Containers) k.Position = k.Role == "init" ? ++n : 0;
}

}  // namespace

// Fills a copy of the stored policy with the live size and replica count of the web process, so
// those fields need not be kept up to date in app.Scaling. Off the ladder, the size is empty here,
// where sizeName says "custom".
wire::Scaling ServedScaling(const AppRecord& app) {
  wire::Scaling s = app.Scaling;
  const wire::Process* w = &app.Processes.front();
  for (const wire::Process& p : app.Processes) {
    if (p.Web) w = &p;
  }
  const wire::Size* rung = rungOf(w->CPUMillicores, w->MemoryMiB);
  s.Replicas = w->Replicas;
  s.CPUMillicores = w->CPUMillicores;
  s.MemoryMiB = w->MemoryMiB;
  s.Size = rung == nullptr ? "" : rung->Name;
  s.Capacity = rung == nullptr ? 0 : rung->Concurrency * w->Replicas;
  return s;
}

Result<Reply> listProcesses(Call& c) { return Listing(TRY(c.App())->Processes); }

// Creates the process or changes the one there is; fields left out of the body keep their present
// value. All checks come before the first change, so a refused request leaves the app untouched.
Result<Reply> setProcess(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& name = c.params.at(2);
  auto body = TRY(c.Body<wire::SetProcessParams>());
  Checks checks;
  checks.Expect(ValidName(name), "name", kNameRule);
  checks.Expect(!body.Replicas || (*body.Replicas >= 0 && *body.Replicas <= kMaxReplicas), "replicas",
                "must be from 0 to 20");
  checks.Size(body.CPUMillicores, body.MemoryMiB);
  TRY(checks.Done());

  wire::Process* p = findProcess(app, name);
  bool created = p == nullptr;
  if (created) {
    // A new process starts with one replica at the web process's size, and the body is then
    // applied to it as to an existing one.
    app.Processes.push_back({.Name = name,
                             .Command = {},
                             .Replicas = 1,
                             .CPUMillicores = web(app).CPUMillicores,
                             .MemoryMiB = web(app).MemoryMiB,
                             .Web = false});
    // The pointer is taken after the push, which may have moved the whole list.
    p = &app.Processes.back();
  }
  // An empty command means "leave it", so this call cannot clear a command. The counts below are
  // optionals, and there an explicit 0 does take effect.
  if (!body.Command.empty()) p->Command = body.Command;
  if (body.Replicas) p->Replicas = *body.Replicas;
  if (body.CPUMillicores) p->CPUMillicores = *body.CPUMillicores;
  if (body.MemoryMiB) p->MemoryMiB = *body.MemoryMiB;
  wire::Process out = *p;
  refreshApp(app);
  return Answer(out, created ? 201 : 200);
}

Result<Reply> deleteProcess(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& name = c.params.at(2);
  wire::Process* p = findProcess(app, name);
  if (p == nullptr) return NotFound("no process type called " + support::Quote(name) + " in " + app.App.Slug);
  // Besides the hostname, this keeps the list from becoming empty, which web and ServedScaling
  // rely on.
  if (p->Web) return Conflict("the web process serves " + app.App.Slug + "'s hostname and cannot be removed");
  std::erase_if(app.Processes, [&](const wire::Process& x) { return x.Name == name; });
  refreshApp(app);
  return NoContent();
}

// Sets several replica counts in one request. Every name and count is checked first, so one bad
// entry means that none of them changes.
Result<Reply> scale(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::ScaleParams>());
  Checks checks;
  checks.Expect(!body.Replicas.empty(), "replicas", "names no process type");
  for (const auto& [name, count] : body.Replicas) {
    checks.Expect(findProcess(app, name) != nullptr, name, "is not a process type of " + app.App.Slug);
    checks.Expect(count >= 0 && count <= kMaxReplicas, name, "must be from 0 to 20 replicas");
  }
  TRY(checks.Done());
  // In the other modes the replica count belongs to the policy, so a count set by hand is refused.
  if (app.Scaling.Mode != "manual") {
    return Conflict(app.App.Slug + " scales itself (mode " + app.Scaling.Mode +
                    "); set the mode to manual to choose replica counts");
  }

  const wire::Process& w = web(app);
  // w refers to the live process, so its old count and size are copied before the loop below can
  // change them.
  int64_t from = w.Replicas;
  std::string size = sizeName(w);
  std::string counts;
  for (const auto& [name, count] : body.Replicas) {
    // The checks above have found each of these names, so the lookup cannot give null here.
    findProcess(app, name)->Replicas = count;
    counts += (counts.empty() ? "" : " ") + name + "=" + std::to_string(count);
  }
  refreshApp(app);
  // The event describes the web process even if another one was scaled. Its from and to counts are
  // then equal, and the reason, such as "worker=3", tells what changed.
  recordEvent(app, c.now, "scale", size, from, "scaled by hand: " + counts);
  return Listing(app.Processes);
}

Result<Reply> listContainers(Call& c) { return Listing(TRY(c.App())->Containers); }

// Adds a container or replaces the one of the same name as a whole: a CPU or memory figure left
// out goes back to 100 or 64, not to its earlier value.
Result<Reply> setContainer(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& name = c.params.at(2);
  auto body = TRY(c.Body<wire::SetContainerParams>());
  Checks checks;
  checks.Expect(ValidName(name), "name", kNameRule);
  // Containers and process types share one set of names within an app.
  checks.Expect(name != "web" && findProcess(app, name) == nullptr, "name", "is the name of a process type");
  checks.Require(!body.Role.empty(), "role");
  // An empty role passes here because the line above has already reported it.
  checks.Expect(body.Role.empty() || body.Role == "init" || body.Role == "sidecar", "role",
                "must be init or sidecar");
  checks.Expect(!body.Command.empty() && !body.Command[0].empty(), "command",
                "is required: a program and its arguments");
  checks.Size(body.CPUMillicores, body.MemoryMiB);
  checks.Expect(!body.Position || *body.Position >= 1, "position", "must be 1 or more");
  TRY(checks.Done());

  // Positions are doubled for a moment: a new place sorts just before the
  // container that held it, a replaced container keeps its own, and one
  // without a place goes last.
  int64_t place = 0;
  for (const wire::Container& k : app.Containers) {
    // With init containers at 1 and 2, which double to 2 and 4, this ends at 6, after both. With
    // none, the place is 0 and the new one stands alone.
    if (k.Role == "init") place = std::max(place, k.Position * 2 + 2);
  }
  for (const wire::Container& k : app.Containers) {
    // A sidecar turned into an init container has no place to keep, so it goes last like a new
    // one.
    if (k.Name == name && k.Role == "init") place = k.Position * 2;
  }
  // An explicit position overrides both loops. Position 2 becomes 3, which falls between the
  // doubled 2 and 4.
  if (body.Position) place = *body.Position * 2 - 1;
  wire::Container k{.Name = name,
                    .Role = body.Role,
                    .Image = body.Image,
                    .Command = body.Command,
                    .Env = body.Env,
                    .CPUMillicores = body.CPUMillicores.value_or(100),
                    .MemoryMiB = body.MemoryMiB.value_or(64),
                    .Position = place};
  std::erase_if(app.Containers, [&](const wire::Container& x) { return x.Name == name; });
  // The others are doubled before the new container joins them, because its place is already on
  // the doubled scale. orderContainers then brings them all back to 1, 2, 3, so it must follow.
  for (wire::Container& x : app.Containers) x.Position *= 2;
  // The container goes in at the end of the list, so a replaced sidecar moves behind the other
  // sidecars.
  app.Containers.push_back(k);
  orderContainers(app);
  // Sorting has moved the entries, so the container is looked up again to answer with its final
  // position.
  for (const wire::Container& x : app.Containers) {
    if (x.Name == name) return Answer(x);
  }
  return support::Error("the container went missing");
}

Result<Reply> deleteContainer(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& name = c.params.at(2);
  size_t removed = std::erase_if(app.Containers, [&](const wire::Container& x) { return x.Name == name; });
  if (removed == 0)
    return NotFound("no container called " + support::Quote(name) + " in " + app.App.Slug + "'s replica");
  // Removing an init container leaves a gap in the numbering, which this closes.
  orderContainers(app);
  return NoContent();
}

Result<Reply> getScaling(Call& c) { return Answer(ServedScaling(*TRY(c.App()))); }

// Checks the whole request, builds a new policy, brings the web process within it, and then stores
// the policy and records what moved.
Result<Reply> setScaling(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto p = TRY(c.Body<wire::SetScalingParams>());
  // Sizes are compared by their place on the ladder. A bound left out becomes the ladder's first
  // or last rung, and a name not on the ladder becomes -1, which the checks below report.
  int min_size = p.MinSize ? rungIndex(*p.MinSize) : 0;
  int max_size = p.MaxSize ? rungIndex(*p.MaxSize) : static_cast<int>(SizeLadder().size()) - 1;
  int size = p.Size ? rungIndex(*p.Size) : -1;
  Checks checks;
  checks.Require(!p.Mode.empty(), "mode");
  checks.Expect(p.Mode.empty() || p.Mode == "manual" || p.Mode == "cpu" || p.Mode == "sondrel", "mode",
                "must be manual, cpu or sondrel");
  checks.Expect(!p.MinReplicas || (*p.MinReplicas >= 0 && *p.MinReplicas <= kMaxReplicas), "min_replicas",
                "must be from 0 to 20");
  checks.Expect(!p.MaxReplicas || (*p.MaxReplicas >= 1 && *p.MaxReplicas <= kMaxReplicas), "max_replicas",
                "must be from 1 to 20");
  checks.Expect(!p.MinReplicas || !p.MaxReplicas || *p.MinReplicas <= *p.MaxReplicas, "max_replicas",
                "must not be below min_replicas");
  checks.Expect(min_size >= 0, "min_size", "is not a size; see: tarvolin sizes");
  checks.Expect(max_size >= 0, "max_size", "is not a size; see: tarvolin sizes");
  checks.Expect(!p.Size || size >= 0, "size", "is not a size; see: tarvolin sizes");
  // Unknown names are skipped in this and the next check, so a misspelt size is not also reported
  // as out of range.
  checks.Expect(min_size < 0 || max_size < 0 || min_size <= max_size, "max_size", "must not be below min_size");
  checks.Expect(size < 0 || min_size < 0 || max_size < 0 || (size >= min_size && size <= max_size), "size",
                "must lie between min_size and max_size");
  checks.Expect(!p.TargetPercent || (*p.TargetPercent >= 1 && *p.TargetPercent <= 100), "target_percent",
                "must be from 1 to 100");
  checks.Expect(!p.LeadSeconds || (*p.LeadSeconds >= 0 && *p.LeadSeconds <= 3600), "lead_seconds",
                "must be from 0 to 3600");
  TRY(checks.Done());

  wire::Process& w = web(app);
  // The name and count are copied here because w is changed below, and the event needs the old
  // ones.
  std::string from_size = sizeName(w);
  int64_t from_replicas = w.Replicas;

  // The policy is replaced as a whole; modes that move on their own get
  // their usual bounds when none are given.
  wire::Scaling s;
  s.Mode = p.Mode;
  s.MinReplicas = p.MinReplicas;
  s.MaxReplicas = p.MaxReplicas;
  if (p.Mode != "manual") {
    if (!s.MinReplicas) s.MinReplicas = 1;
    // The default maximum takes in the present count, so leaving it out does not scale the app
    // down: with a minimum of 1 and 8 replicas it is 8, with 2 replicas it is 3.
    if (!s.MaxReplicas) s.MaxReplicas = std::max<int64_t>({*s.MinReplicas, w.Replicas, 3});
  }
  if (p.Mode == "sondrel") {
    s.MinSize = SizeLadder()[static_cast<size_t>(min_size)].Name;
    s.MaxSize = SizeLadder()[static_cast<size_t>(max_size)].Name;
    s.LeadSeconds = p.LeadSeconds.value_or(30);
  } else {
    s.MinSize = p.MinSize.value_or("");
    s.MaxSize = p.MaxSize.value_or("");
    s.LeadSeconds = p.LeadSeconds.value_or(0);
  }
  if (p.Mode == "cpu") s.TargetPercent = p.TargetPercent.value_or(70);
  // The old times carry over and are replaced below if this change really resizes or scales the
  // app.
  s.ScaledAt = app.Scaling.ScaledAt;
  s.ResizedAt = app.Scaling.ResizedAt;

  // Resize to the rung asked for, or into the allowed rungs.
  const wire::Size* rung = rungOf(w.CPUMillicores, w.MemoryMiB);
  int current = rung == nullptr ? -1 : rungIndex(rung->Name);
  int target = size >= 0 ? size : current;
  // A size off the ladder has the index -1, which is below any minimum, so it moves to min_size.
  // With bounds 1 to 3, rung 4 goes to 3 and a custom size to 1. In the other modes a custom size
  // stays as it is unless a size is asked for.
  if (p.Mode == "sondrel" && (target < min_size || target > max_size))
    target = std::clamp(target, min_size, max_size);
  if (target >= 0 && target != current) {
    const wire::Size& to = SizeLadder()[static_cast<size_t>(target)];
    w.CPUMillicores = to.CPUMillicores;
    w.MemoryMiB = to.MemoryMiB;
    s.ResizedAt = c.now;
  }
  // std::clamp needs the lower bound not to exceed the upper. The check above sees to that when
  // both are given, and the defaults keep to it. In manual mode, one bound alone changes nothing.
  if (s.MinReplicas && s.MaxReplicas) w.Replicas = std::clamp(w.Replicas, *s.MinReplicas, *s.MaxReplicas);
  if (w.Replicas != from_replicas) s.ScaledAt = c.now;
  app.Scaling = s;
  refreshApp(app);
  // At most one event is recorded. If size and count both change it is a resize, which still
  // carries the old and new counts.
  if (sizeName(w) != from_size) {
    recordEvent(app, c.now, "resize", from_size, from_replicas,
                "resized by a change of the policy (mode " + p.Mode + ")");
  } else if (w.Replicas != from_replicas) {
    recordEvent(app, c.now, "scale", from_size, from_replicas, "kept within the policy's replica bounds");
  }
  return Answer(ServedScaling(app));
}

Result<Reply> scalingEvents(Call& c) {
  // The list is copied, so marking it here leaves the app's own history alone.
  List<wire::ScalingEvent> events = TRY(c.App())->Events;
  events.MarkPresent();
  return Answer(wire::ScalingEventsResponse{.Events = std::move(events)});
}

Result<Reply> sizes(Call&) {
  List<wire::Size> ladder = SizeLadder();
  ladder.MarkPresent();
  return Answer(wire::SizesResponse{.Sizes = ladder});
}

}  // namespace sandbox
