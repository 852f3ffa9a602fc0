// The sandbox's side of the API: one handler per operation, the context a
// handler works in, and the shapes of its answers and refusals.
//
// A handler runs with the state locked and brought up to date. It checks
// everything first and changes the state only once nothing can fail; the
// server saves the state after every change.
//
//   // {"GET", "orgs/*/apps/*/tasks", listTasks}
//   Result<Reply> listTasks(Call& c) {
//     AppRecord& app = *TRY(c.App());
//     List<wire::Task> tasks;
//     for (const TaskRun& t : app.Tasks) tasks.push_back(t.Task);
//     return Listing(tasks);
//   }
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/state.h"
#include "support/error.h"
#include "support/json.h"
#include "support/time.h"
#include "wire/records.h"

namespace sandbox {

using support::Result;

// How fast simulated work moves, and where the server is reached.
struct Settings {
  std::chrono::milliseconds pace{1000};  // one step of a build, a task or a settling app
  std::string base_url;                  // "http://127.0.0.1:8780"
};

// One request, its path already split into decoded segments after "/v1/".
struct Request {
  std::string method;
  std::string path;  // as sent, escapes kept, without the query
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
  std::string body;
  std::string authorization;  // the header's value
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the header `name` (in any letter case), or "".
  std::string Header(std::string_view name) const;
};

// Pulls the next piece of a streamed answer; blocks until there is one.
// None ends the answer.
using Pull = std::function<std::optional<std::string>()>;

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Pull stream;  // set: the body is streamed from it instead
};

// What a streamed answer uses after its handler has returned.
class Host {
 public:
  virtual ~Host() = default;
  // Runs fn with the state locked and brought up to date; fn only reads.
  virtual void Locked(const std::function<void(const State&, support::Time now)>& fn) = 0;
  // Waits `d`; false at once when the server is stopping.
  virtual bool Wait(std::chrono::milliseconds d) = 0;
};

// ---- Refusals ----

// A refusal: the status, the code, the message and any field messages,
// carried as the error's wire::APIError payload; the server serves it in
// the error envelope ({"error": {"code", "message", "fields"}}) with the status.
support::Error Fail(int status, std::string code, std::string message,
                    std::map<std::string, std::string> fields = {});
// 400 bad_request.
support::Error BadRequest(std::string message);
// 404 not_found.
support::Error NotFound(std::string message);
// 409 conflict.
support::Error Conflict(std::string message);

// Collects the messages of the fields that are wrong, so one answer names
// them all: a 422 "validation failed" with {"slug": "is required", ...}.
class Checks {
 public:
  // Notes `message` for `field` unless `ok` (the first message per field stays).
  void Expect(bool ok, const std::string& field, const std::string& message);
  void Require(bool present, const std::string& field) { Expect(present, field, "is required"); }
  // A size, when given: CPU from 1 to 64000 millicores, memory from 1 to
  // 262144 MiB ("cpu_millicores", "memory_mib").
  void Size(std::optional<int64_t> cpu_millicores, std::optional<int64_t> memory_mib);
  Result<void> Done() const;

 private:
  std::map<std::string, std::string> fields_;
};

// ---- The context of one call ----

// Wrong second-factor codes per account, kept in memory beside the state:
// a refused request's changes to the state are undone, and these must
// outlast it. The first few wrong codes in a row cost nothing; after them
// the account takes no code for a pause that doubles with each further
// wrong one. A right code ends the count.
class CodeAttempts {
 public:
  static constexpr int kFree = 5;                    // wrong codes in a row before the first pause
  static constexpr int64_t kFirstPauseMillis = 30000;  // after the kFree-th
  static constexpr int64_t kLongestPauseMillis = 15 * 60 * 1000;

  // Milliseconds until a code for the account is looked at again; 0: now.
  int64_t Pause(const std::string& user_id, support::Time now) const;
  // Counts a wrong code, or ends the count with a right one.
  void Note(const std::string& user_id, bool right, support::Time now);

 private:
  struct Count {
    int wrong = 0;
    support::Time until{};
  };
  std::map<std::string, Count> counts_;
};

class Call {
 public:
  Call(State& state, support::Time now, const Settings& settings, const Request& req, Host& host,
       CodeAttempts& attempts)
      : state(state), now(now), settings(settings), req(req), host(host), attempts(attempts) {}

  State& state;
  support::Time now;
  const Settings& settings;
  const Request& req;
  Host& host;
  CodeAttempts& attempts;
  std::vector<std::string> params;  // the path's variable segments, in order
  Account* user = nullptr;          // the signed-in account, on routes that need one

  // The organisation of params[0], which the user must belong to.
  Result<OrgRecord*> Org() const;
  // The app params[1] of that organisation.
  Result<AppRecord*> App() const;

  // The request body read into T. Refused with 400 when it is not a JSON
  // object or a value has the wrong kind.
  template <class T>
  Result<T> Body() const {
    T value{};
    TRY(checkObject());
    if (auto r = support::json::DecodeString(req.body, value); !r) {
      return BadRequest("the request body does not fit this operation: " + r.error().Message());
    }
    return value;
  }

 private:
  Result<void> checkObject() const;
};

using Handler = Result<Reply> (*)(Call&);

// ---- Answers ----

template <class T>
Result<Reply> Answer(const T& value, int status = 200) {
  Reply r;
  r.status = status;
  r.body = TRY(support::json::Encode(value));
  return r;
}

// The listing wrapper {"items": [...], "count": N}.
template <class T>
Result<Reply> Listing(List<T> items) {
  items.MarkPresent();
  int64_t count = static_cast<int64_t>(items.size());
  return Answer(wire::Listing<T>{.Items = std::move(items), .Count = count});
}

inline Reply NoContent() { return Reply{.status = 204, .content_type = "", .body = "", .headers = {}, .stream = {}}; }

// ---- Shared rules ----

// Lower-case letters, digits and dashes, starting with a letter, at most 40
// characters: app slugs, process, container and schedule names.
bool ValidName(std::string_view name);
inline constexpr char kNameRule[] = "must be lower-case letters, digits and dashes, starting with a letter";

// The account's organisations as it sees them (its role filled in).
List<wire::Org> OrgsOf(const State& s, const Account& a);
// The app with this slug in the organisation, or null.
AppRecord* FindApp(OrgRecord& org, std::string_view slug);
// The app's schedule of this name, or null.
wire::Schedule* FindSchedule(AppRecord& app, std::string_view name);

// Milliseconds from `from` to `to` (negative when `to` is earlier).
int64_t MillisBetween(support::Time from, support::Time to);
// `t` moved on by `ms` milliseconds.
support::Time Later(support::Time t, int64_t ms);

// A new app in the organisation, in its first moments: starting, with a web
// process of the default size. The slug must be valid and free.
Result<AppRecord*> AddApp(OrgRecord& org, const wire::CreateAppParams& p, support::Time now);

// Releases an image: a new deployment (held back by the release command
// while it runs, when there is one), and the app on its way to running it.
// Refused while an earlier release waits for its release command.
Result<wire::Deployment> Release(AppRecord& app, const std::string& image_digest, support::Time now,
                                 const Settings& settings);
// Makes the deployment with this id the live one (the live one before it is
// superseded) and sets the app moving to it.
void GoLive(AppRecord& app, const std::string& deployment_id, support::Time now);
// The live deployment, or null when nothing is deployed.
const wire::Deployment* CurrentRelease(const AppRecord& app);

// Queues a build of `repo` at `ref` (of the commit given, or one made up),
// newest first; past kKeptBuilds only unfinished builds are kept.
Result<wire::Build*> QueueBuild(AppRecord& app, const std::string& repo, const std::string& ref, std::string commit,
                                support::Time now);

// Starts a task against a release. Nothing is executed: the task's course
// is decided now from its command ("echo", "sleep N", "false", "exit N"
// behave as their names say; anything else succeeds with a note) and played
// out by Advance. `kind` is "one-off", "release" or "scheduled"; a timeout
// of 0 is the default of an hour.
Result<TaskRun*> StartTask(AppRecord& app, const wire::Deployment& release, const std::string& kind,
                           List<std::string> command, int64_t timeout_seconds, support::Time now,
                           const Settings& settings);

// Brings everything that moves with time up to `now`: settling apps,
// builds, tasks, releases waiting on their release task, schedules that are
// due. True when something changed.
bool Advance(State& s, support::Time now, const Settings& settings);

// The shape of an app's scaling record (replicas, size, capacity), from its
// web process.
wire::Scaling ServedScaling(const AppRecord& app);

// ---- Handlers ----

// Account (account.cc)
Result<Reply> loginWithCode(Call& c);
Result<Reply> logout(Call& c);
Result<Reply> beginTOTP(Call& c);
Result<Reply> confirmTOTP(Call& c);
Result<Reply> disableTOTP(Call& c);
Result<Reply> me(Call& c);
Result<Reply> listOrgs(Call& c);

// Apps, access, settings, usage and logs (apps.cc)
Result<Reply> listApps(Call& c);
Result<Reply> getApp(Call& c);
Result<Reply> createApp(Call& c);
Result<Reply> deleteApp(Call& c);
Result<Reply> setAppState(Call& c);
Result<Reply> getHTTPOptions(Call& c);
Result<Reply> setAccess(Call& c);
Result<Reply> setEnv(Call& c);
Result<Reply> usage(Call& c);
Result<Reply> logs(Call& c);
Result<Reply> acceptApproval(Call& c);

// Tasks and schedules (tasks.cc)
Result<Reply> runTask(Call& c);
Result<Reply> getTask(Call& c);
Result<Reply> listTasks(Call& c);
Result<Reply> taskOutput(Call& c);
Result<Reply> setReleaseCommand(Call& c);
Result<Reply> createSchedule(Call& c);
Result<Reply> listSchedules(Call& c);
Result<Reply> updateSchedule(Call& c);
Result<Reply> deleteSchedule(Call& c);
Result<Reply> runSchedule(Call& c);

// Processes, containers and scaling (processes.cc)
Result<Reply> listProcesses(Call& c);
Result<Reply> setProcess(Call& c);
Result<Reply> deleteProcess(Call& c);
Result<Reply> scale(Call& c);
Result<Reply> listContainers(Call& c);
Result<Reply> setContainer(Call& c);
Result<Reply> deleteContainer(Call& c);
Result<Reply> getScaling(Call& c);
Result<Reply> setScaling(Call& c);
Result<Reply> scalingEvents(Call& c);
Result<Reply> sizes(Call& c);

// Delivery (delivery.cc)
Result<Reply> connectSource(Call& c);
Result<Reply> getSource(Call& c);
Result<Reply> disconnectSource(Call& c);
Result<Reply> startBuild(Call& c);
Result<Reply> listBuilds(Call& c);
Result<Reply> deploy(Call& c);
Result<Reply> listDeployments(Call& c);
Result<Reply> rollback(Call& c);
Result<Reply> webhookDelivery(Call& c);

// Catalog, team VPN and node enrolment (catalog.cc, vpn.cc, enroll.cc)
Result<Reply> catalog(Call& c);
Result<Reply> installTemplate(Call& c);
Result<Reply> getVPN(Call& c);
Result<Reply> addVPNDevice(Call& c);
Result<Reply> removeVPNDevice(Call& c);
Result<Reply> enroll(Call& c);

}  // namespace sandbox
