// One member of Client per endpoint: method, escaped path, body, answer.
#include "client/api.h"

#include "client/client.h"
#include "support/text.h"

namespace client {

using support::Context;
using support::Result;

// ---- Escaping ----

static constexpr char kHex[] = "0123456789ABCDEF";

// The bytes that both escapers leave as they are. Plain ASCII comparisons keep the locale out of
// it, and a byte of 128 or more fails every range, so UTF-8 text is escaped byte by byte.
static bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Writes the high four bits and then the low four as upper-case hex: '/' is 0x2F, so 2 and 15 pick
// "2F" and the output gains "%2F". The parameter must stay unsigned, since a negative char would
// index before the start of kHex.
static void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Escapes one segment, never a whole path: '/' becomes "%2F", so "a/b" stays a single segment, and
// '?' and '#' cannot begin a query or a fragment. The input is taken as unescaped text; passing a
// result through again turns its "%2F" into "%252F".
std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  // A lower bound only, enough when nothing needs escaping; each escaped byte takes three
  // characters and the string grows as needed.
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    // These marks have no special meaning inside a path segment. The '+' in particular is literal
    // here, while in a query it stands for a space, which is why the two escapers cannot be
    // swapped.
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Escapes one name or value of a query string in the form style, where a space becomes '+'. A
// literal '+' therefore has to be escaped as well: "a b+c" gives "a+b%2Bc". '&' and '=' are
// escaped too, so a value cannot start another parameter.
std::string EscapeQuery(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  for (unsigned char c : component) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// ---- Helpers ----

namespace {

// The organisation's path without a trailing slash; callers append "/apps", "/vpn" and the like.
// Fixed parts are written out by the callers, while words from outside go through
// EscapePathSegment exactly once.
std::string orgPath(std::string_view org) { return "/v1/orgs/" + EscapePathSegment(org); }

// For "acme" and "web" this gives "/v1/orgs/acme/apps/web". Both words are escaped on the way, so
// callers must pass them raw.
std::string appPath(std::string_view org, std::string_view app) {
  return orgPath(org) + "/apps/" + EscapePathSegment(app);
}

// The answer of one request decoded into a T.
template <class T>
Result<T> call(const Client& c, const Context& ctx, std::string_view method, const std::string& path,
               const RequestBody& body = nullptr) {
  // Value-initialised, so plain fields the answer leaves out are zero rather than indeterminate.
  // When Do fails, TRY returns its error and a partly filled value never reaches the caller.
  T out{};
  TRY(c.Do(ctx, method, path, body, &out));
  return out;
}

// The items of a listing answer.
template <class T>
Result<List<T>> listing(const Client& c, const Context& ctx, const std::string& path) {
  // The listing wrapper stays in here: callers get just the items. The method is fixed to GET and
  // no body is sent, so a request that answers with a listing but needs either cannot use this
  // helper.
  wire::Listing<T> out;
  TRY(c.Do(ctx, "GET", path, nullptr, &out));
  // The move has to be spelled out: Items is a member of a local, not a local itself, so a plain
  // return would copy the list.
  return std::move(out.Items);
}

// The items of a listing answer handed to `each` one at a time as they
// arrive (Client::EachTask); true when the answer held a list.
template <class T>
Result<bool> eachItem(const Client& c, const Context& ctx, const std::string& path,
                      const std::function<Result<void>(T&)>& each, bool keeps) {
  // With wire::Each the items go to a callback instead of being gathered, so the caller decides
  // what is kept of a long listing.
  wire::Listing<T, wire::Each> out;
  // Holds the error of `each` itself, apart from whatever Do returns after the callback has made
  // it stop.
  std::optional<support::Error> stopped;
  // The callback captures locals by reference, which holds because it is needed only while Do
  // below is running. It returns the error as well as noting it, so that reading ends at the item
  // that failed.
  out.Items.each = [&](T& item) -> Result<void> {
    auto r = each(item);
    if (!r) stopped = r.error();
    return r;
  };
  auto r = c.Do(ctx, "GET", path, nullptr, Destination(&out, keeps));
  // The callback's own error comes first: the caller gets back exactly what its `each` returned,
  // not the form Do may have given it. On either error, `each` may already have handled earlier
  // items, so callers must not take a failure to mean that nothing was seen.
  if (stopped) return *stopped;
  if (!r) return r.error();
  return out.Items.present;
}

// Copies the words and marks the list as present even when there are none, so that an empty
// command is still sent as a list. The mark is set after construction and so holds whatever the
// constructor made of an empty range.
List<std::string> presentList(const std::vector<std::string>& words) {
  List<std::string> l(words.begin(), words.end());
  l.present = true;
  return l;
}

}  // namespace

// ---- Account ----

Result<wire::Credentials> Client::LoginWithCode(const Context& ctx, std::string_view email, std::string_view password,
                                                std::string_view code) const {
  // Code starts out unset and is filled in only when there is something to send. The password goes
  // out untouched, since white space may be part of it.
  wire::LoginParams body{.Email = std::string(email), .Password = std::string(password), .Code = std::nullopt};
  // A code of nothing but white space counts as no code and the field stays unset; " 123456 " is
  // sent as "123456".
  if (std::string trimmed = support::TrimSpace(code); !trimmed.empty()) body.Code = trimmed;
  return call<wire::Credentials>(*this, ctx, "POST", "/v1/auth/login", body);
}

Result<void> Client::Logout(const Context& ctx) const { return Do(ctx, "POST", "/v1/auth/logout"); }

// Passes an empty map as the body, in place of the null body that call uses by default.
Result<wire::TOTPEnrolment> Client::BeginTOTP(const Context& ctx) const {
  return call<wire::TOTPEnrolment>(*this, ctx, "POST", "/v1/me/totp", std::map<std::string, std::string>{});
}

// The code is trimmed as at login, but here it is a required field: a blank one is sent as an
// empty text, not left out.
Result<wire::TOTPConfirmed> Client::ConfirmTOTP(const Context& ctx, std::string_view code) const {
  return call<wire::TOTPConfirmed>(*this, ctx, "POST", "/v1/me/totp/confirm",
                                   wire::ConfirmTOTPParams{support::TrimSpace(code)});
}

// A DELETE that carries a body: the password as typed and the trimmed code. No destination is
// given to Do, so only success or the error comes back.
Result<void> Client::DisableTOTP(const Context& ctx, std::string_view password, std::string_view code) const {
  return Do(ctx, "DELETE", "/v1/me/totp",
            wire::DisableTOTPParams{.Password = std::string(password), .Code = support::TrimSpace(code)});
}

Result<wire::MeResponse> Client::Me(const Context& ctx) const {
  return call<wire::MeResponse>(*this, ctx, "GET", "/v1/me");
}

Result<List<wire::Org>> Client::ListOrgs(const Context& ctx) const {
  return listing<wire::Org>(*this, ctx, "/v1/orgs");
}

// ---- Apps ----

Result<List<wire::App>> Client::ListApps(const Context& ctx, std::string_view org) const {
  // Gathers the whole listing before it returns. EachApp asks the same path and is the one to use
  // when the apps can be handled one by one.
  return listing<wire::App>(*this, ctx, orgPath(org) + "/apps");
}

// `each` gets a reference it may change or move from. An error it returns ends the listing and is
// returned from here; otherwise the result tells whether the answer held a list, which an empty
// list does too.
Result<bool> Client::EachApp(const Context& ctx, std::string_view org,
                             const std::function<Result<void>(wire::App&)>& each, bool keeps) const {
  return eachItem(*this, ctx, orgPath(org) + "/apps", each, keeps);
}

Result<wire::App> Client::GetApp(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<wire::App>(*this, ctx, "GET", appPath(org, app));
}

Result<wire::App> Client::CreateApp(const Context& ctx, std::string_view org, std::string_view slug,
                                    std::string_view name, int64_t container_port, int64_t cpu_millicores,
                                    int64_t memory_mib) const {
  // Designated initialisers must follow the order in which the struct declares its members, so a
  // new field goes in at its declared place. The organisation is named by the path alone.
  wire::CreateAppParams body{.Slug = std::string(slug),
                             .Name = std::string(name),
                             .ContainerPort = container_port,
                             .CPUMillicores = cpu_millicores,
                             .MemoryMiB = memory_mib};
  return call<wire::App>(*this, ctx, "POST", orgPath(org) + "/apps", body);
}

Result<void> Client::DeleteApp(const Context& ctx, std::string_view org, std::string_view app) const {
  return Do(ctx, "DELETE", appPath(org, app));
}

// The action is the last segment of the path, so "stop" for "web" posts to ".../apps/web/stop"
// with no body. The word is not checked against a list here, only escaped.
Result<void> Client::SetAppState(const Context& ctx, std::string_view org, std::string_view app,
                                 std::string_view action) const {
  return Do(ctx, "POST", appPath(org, app) + "/" + EscapePathSegment(action));
}

Result<wire::HTTPOptions> Client::GetHTTPOptions(const Context& ctx, std::string_view org,
                                                 std::string_view app) const {
  return call<wire::HTTPOptions>(*this, ctx, "GET", appPath(org, app) + "/http-options");
}

// Writes to the path GetHTTPOptions reads, but fills in just the access word. The answer is
// decoded into the same type, so a caller has the resulting options without a second request.
Result<wire::HTTPOptions> Client::SetAccess(const Context& ctx, std::string_view org, std::string_view app,
                                            std::string_view access) const {
  return call<wire::HTTPOptions>(*this, ctx, "PUT", appPath(org, app) + "/http-options",
                                 wire::SetAccessParams{std::string(access)});
}

// The name goes into the path and is escaped; the value travels in the body, which keeps it out of
// the URL and lets it hold any characters without URL escaping.
Result<void> Client::SetEnv(const Context& ctx, std::string_view org, std::string_view app, std::string_view name,
                            std::string_view value, bool secret) const {
  return Do(ctx, "PUT", appPath(org, app) + "/env/" + EscapePathSegment(name),
            wire::SetEnvParams{.Value = std::string(value), .IsSecret = secret});
}

// ---- Tasks and schedules ----

Result<wire::Task> Client::RunTask(const Context& ctx, std::string_view org, std::string_view app,
                                   std::chrono::nanoseconds timeout, const std::vector<std::string>& command) const {
  // presentList keeps the command in the body even when it is empty. The timeout starts unset.
  wire::RunTaskParams body{.Command = presentList(command), .TimeoutSeconds = std::nullopt};
  // Zero or less means no timeout of the caller's own, and the field stays unset. Otherwise the
  // length is cut to whole seconds, toward zero: 90.9 s is sent as 90.
  if (timeout.count() > 0) body.TimeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return call<wire::Task>(*this, ctx, "POST", appPath(org, app) + "/tasks", body);
}

Result<wire::Task> Client::GetTask(const Context& ctx, std::string_view org, std::string_view app,
                                   std::string_view task) const {
  return call<wire::Task>(*this, ctx, "GET", appPath(org, app) + "/tasks/" + EscapePathSegment(task));
}

Result<List<wire::Task>> Client::ListTasks(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<wire::Task>(*this, ctx, appPath(org, app) + "/tasks");
}

// The streaming counterpart of ListTasks on the same path, with the rules of eachItem: the first
// error of `each` stops it, and `keeps` is passed through to the destination unchanged.
Result<bool> Client::EachTask(const Context& ctx, std::string_view org, std::string_view app,
                              const std::function<Result<void>(wire::Task&)>& each, bool keeps) const {
  return eachItem(*this, ctx, appPath(org, app) + "/tasks", each, keeps);
}

// Uses Stream, not Do: the output is not decoded into a value, and the caller gets a Body to read
// from.
Result<Body> Client::TaskOutput(const Context& ctx, std::string_view org, std::string_view app,
                                std::string_view task) const {
  return Stream(ctx, "GET", appPath(org, app) + "/tasks/" + EscapePathSegment(task) + "/logs");
}

// An empty command is sent as a present, empty list instead of being left out, so the request
// always states a command. The answer is the whole app.
Result<wire::App> Client::SetReleaseCommand(const Context& ctx, std::string_view org, std::string_view app,
                                            const std::vector<std::string>& command) const {
  return call<wire::App>(*this, ctx, "PUT", appPath(org, app) + "/release-command",
                         wire::SetReleaseCommandParams{presentList(command)});
}

Result<wire::Schedule> Client::CreateSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                              std::string_view name, std::string_view timetable,
                                              std::string_view timezone, const std::vector<std::string>& command,
                                              int64_t timeout_seconds, std::string_view overrun) const {
  // Unlike RunTask, the timeout is already in seconds and is set whatever its value, zero
  // included. The timetable and the time zone are passed on as texts; neither is parsed here.
  wire::CreateScheduleParams body{.Name = std::string(name),
                                  .Schedule = std::string(timetable),
                                  .Timezone = std::string(timezone),
                                  .Command = presentList(command),
                                  .TimeoutSeconds = timeout_seconds,
                                  .Overrun = std::string(overrun)};
  return call<wire::Schedule>(*this, ctx, "POST", appPath(org, app) + "/schedules", body);
}

Result<List<wire::Schedule>> Client::ListSchedules(const Context& ctx, std::string_view org,
                                                   std::string_view app) const {
  return listing<wire::Schedule>(*this, ctx, appPath(org, app) + "/schedules");
}

// Sends the caller's changes as they stand. Nothing is filled in or marked present on the way, so
// what the request changes is settled entirely by how `changes` was built.
Result<wire::Schedule> Client::UpdateSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                              std::string_view name,
                                              const wire::UpdateScheduleParams& changes) const {
  return call<wire::Schedule>(*this, ctx, "PATCH", appPath(org, app) + "/schedules/" + EscapePathSegment(name),
                              changes);
}

Result<void> Client::DeleteSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                    std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/schedules/" + EscapePathSegment(name));
}

// Starts the schedule's command now and answers with a task, the same type RunTask gives, so both
// can be followed in the same way.
Result<wire::Task> Client::RunSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                       std::string_view name) const {
  return call<wire::Task>(*this, ctx, "POST", appPath(org, app) + "/schedules/" + EscapePathSegment(name) + "/run");
}

// ---- Processes, containers and scaling ----

Result<List<wire::Process>> Client::ListProcesses(const Context& ctx, std::string_view org,
                                                  std::string_view app) const {
  return listing<wire::Process>(*this, ctx, appPath(org, app) + "/processes");
}

Result<wire::Process> Client::SetProcess(const Context& ctx, std::string_view org, std::string_view app,
                                         std::string_view name, const std::vector<std::string>& command,
                                         std::optional<int64_t> replicas, std::optional<int64_t> cpu_millicores,
                                         std::optional<int64_t> memory_mib) const {
  // The command is built without presentList, so an empty one is not marked as present here, in
  // contrast to SetReleaseCommand. Unset counts and sizes are handed on unset, which keeps "not
  // given" apart from zero.
  wire::SetProcessParams body{.Command = List<std::string>(command.begin(), command.end()),
                              .Replicas = replicas,
                              .CPUMillicores = cpu_millicores,
                              .MemoryMiB = memory_mib};
  return call<wire::Process>(*this, ctx, "PUT", appPath(org, app) + "/processes/" + EscapePathSegment(name), body);
}

Result<void> Client::DeleteProcess(const Context& ctx, std::string_view org, std::string_view app,
                                   std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/processes/" + EscapePathSegment(name));
}

Result<List<wire::Process>> Client::Scale(const Context& ctx, std::string_view org, std::string_view app,
                                          const std::map<std::string, int64_t>& counts) const {
  // The answer is a listing, but to a POST with a body, so the steps of listing() are repeated
  // here with that method and body.
  wire::Listing<wire::Process> out;
  TRY(Do(ctx, "POST", appPath(org, app) + "/scale", wire::ScaleParams{counts}, &out));
  return std::move(out.Items);
}

Result<List<wire::Container>> Client::ListContainers(const Context& ctx, std::string_view org,
                                                     std::string_view app) const {
  return listing<wire::Container>(*this, ctx, appPath(org, app) + "/containers");
}

Result<wire::Container> Client::SetContainer(const Context& ctx, std::string_view org, std::string_view app,
                                             std::string_view name, const wire::SetContainerParams& params) const {
  // Works on a copy because `params` is const and the mark below must not show in the caller's
  // value.
  wire::SetContainerParams body = params;
  body.Command.present = true;  // always written
  return call<wire::Container>(*this, ctx, "PUT", appPath(org, app) + "/containers/" + EscapePathSegment(name), body);
}

Result<void> Client::DeleteContainer(const Context& ctx, std::string_view org, std::string_view app,
                                     std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/containers/" + EscapePathSegment(name));
}

Result<wire::Scaling> Client::GetScaling(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<wire::Scaling>(*this, ctx, "GET", appPath(org, app) + "/scaling");
}

// The policy goes out as the caller built it, and the answer is decoded into the type GetScaling
// returns, not into the parameter type.
Result<wire::Scaling> Client::SetScaling(const Context& ctx, std::string_view org, std::string_view app,
                                         const wire::SetScalingParams& params) const {
  return call<wire::Scaling>(*this, ctx, "PUT", appPath(org, app) + "/scaling", params);
}

Result<List<wire::ScalingEvent>> Client::ScalingEvents(const Context& ctx, std::string_view org,
                                                       std::string_view app) const {
  // This answer keeps its items under Events rather than Items, so it has a response type of its
  // own and goes through call instead of listing.
  auto out = TRY(call<wire::ScalingEventsResponse>(*this, ctx, "GET", appPath(org, app) + "/scaling/events"));
  return std::move(out.Events);
}

// The catalog belongs to no organisation, so the path is fixed and nothing needs escaping. As with
// the scaling events, the list is moved out of its wrapper.
Result<List<wire::Size>> Client::Sizes(const Context& ctx) const {
  auto out = TRY(call<wire::SizesResponse>(*this, ctx, "GET", "/v1/catalog/sizes"));
  return std::move(out.Sizes);
}

// ---- Usage and logs ----

Result<List<wire::ReplicaUsage>> Client::Usage(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<wire::ReplicaUsage>(*this, ctx, appPath(org, app) + "/usage");
}

// Returns a Body to read from, as TaskOutput does, rather than a decoded value.
Result<Body> Client::Logs(const Context& ctx, std::string_view org, std::string_view app,
                          std::string_view container) const {
  std::string path = appPath(org, app) + "/logs";
  // Without a container the query is left off altogether instead of being sent empty. The name is
  // a query value, so it takes EscapeQuery: "web 1" gives "?container=web+1".
  if (!container.empty()) path += "?container=" + EscapeQuery(container);
  return Stream(ctx, "GET", path);
}

// ---- Delivery ----

Result<wire::ConnectedSource> Client::ConnectSource(const Context& ctx, std::string_view org, std::string_view app,
                                                    std::string_view provider, std::string_view repo_url,
                                                    std::string_view branch, std::optional<bool> auto_deploy) const {
  // auto_deploy has three states: true, false, and unset when the caller expressed no choice. It
  // is passed on as an optional so that the last is not turned into false.
  wire::ConnectSourceParams body{.Provider = std::string(provider),
                                 .RepoURL = std::string(repo_url),
                                 .Branch = std::string(branch),
                                 .AutoDeploy = auto_deploy};
  return call<wire::ConnectedSource>(*this, ctx, "PUT", appPath(org, app) + "/source", body);
}

Result<wire::Source> Client::GetSource(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<wire::Source>(*this, ctx, "GET", appPath(org, app) + "/source");
}

Result<void> Client::DisconnectSource(const Context& ctx, std::string_view org, std::string_view app) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/source");
}

// The repository and the ref travel in the body, so a ref such as "feature/x" keeps its slash; in
// the path it would need escaping.
Result<wire::Build> Client::Build(const Context& ctx, std::string_view org, std::string_view app,
                                  std::string_view repo_url, std::string_view ref) const {
  return call<wire::Build>(*this, ctx, "POST", appPath(org, app) + "/builds",
                           wire::BuildParams{.GitRepoURL = std::string(repo_url), .GitRef = std::string(ref)});
}

Result<List<wire::Build>> Client::ListBuilds(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<wire::Build>(*this, ctx, appPath(org, app) + "/builds");
}

// The caller fills in the parameters and they are sent unchanged. This only makes the request and
// decodes the deployment in the answer; it does not wait for anything.
Result<wire::Deployment> Client::Deploy(const Context& ctx, std::string_view org, std::string_view app,
                                        const wire::DeployParams& body) const {
  return call<wire::Deployment>(*this, ctx, "POST", appPath(org, app) + "/deployments", body);
}

Result<List<wire::Deployment>> Client::ListDeployments(const Context& ctx, std::string_view org,
                                                       std::string_view app) const {
  return listing<wire::Deployment>(*this, ctx, appPath(org, app) + "/deployments");
}

// `deployment` names an existing deployment in the path and there is no body. The answer is again
// a deployment, decoded as for Deploy.
Result<wire::Deployment> Client::Rollback(const Context& ctx, std::string_view org, std::string_view app,
                                          std::string_view deployment) const {
  return call<wire::Deployment>(*this, ctx, "POST",
                                appPath(org, app) + "/deployments/" + EscapePathSegment(deployment) + "/rollback");
}

// ---- Catalog and team VPN ----

Result<List<wire::Template>> Client::Catalog(const Context& ctx) const {
  return listing<wire::Template>(*this, ctx, "/v1/catalog/templates");
}

// The two slugs play different parts: template_slug picks the template in the path, while `slug`
// goes into the body beside the values. Both are string views, so swapping them at a call would
// still compile.
Result<wire::Installed> Client::InstallTemplate(const Context& ctx, std::string_view org,
                                                std::string_view template_slug, std::string_view slug,
                                                const std::map<std::string, std::string>& values) const {
  return call<wire::Installed>(*this, ctx, "POST",
                               orgPath(org) + "/templates/" + EscapePathSegment(template_slug) + "/install",
                               wire::InstallTemplateParams{.Slug = std::string(slug), .Values = values});
}

Result<wire::VPN> Client::GetVPN(const Context& ctx, std::string_view org) const {
  return call<wire::VPN>(*this, ctx, "GET", orgPath(org) + "/vpn");
}

// The new device's name goes into the body and needs no escaping. The answer has a type of its
// own, separate from the wire::VPN that GetVPN reads.
Result<wire::AddedVPNDevice> Client::AddVPNDevice(const Context& ctx, std::string_view org,
                                                  std::string_view name) const {
  return call<wire::AddedVPNDevice>(*this, ctx, "POST", orgPath(org) + "/vpn/devices",
                                    wire::AddVPNDeviceParams{std::string(name)});
}

// Here the device is named in the path and so is escaped as one segment. Success carries no value.
Result<void> Client::RemoveVPNDevice(const Context& ctx, std::string_view org, std::string_view device) const {
  return Do(ctx, "DELETE", orgPath(org) + "/vpn/devices/" + EscapePathSegment(device));
}

}  // namespace client
