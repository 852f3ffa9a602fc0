// One member of Client per endpoint: method, escaped path, body, answer.
#include "client/api.h"

#include "client/client.h"
#include "support/text.h"

namespace client {
namespace {

// Request bodies that are a plain object of a few keys.

struct loginBody {
  std::string Email;
  std::string Password;
  std::optional<std::string> Code;  // only when a code was given
};

struct codeBody {
  std::string Code;
};

struct disableTOTPBody {
  std::string Password;
  std::string Code;
};

struct accessBody {
  std::string Access;
};

struct envBody {
  std::string Value;
  bool IsSecret = false;
};

struct runTaskBody {
  List<std::string> Command;
  std::optional<int64_t> TimeoutSeconds;  // only for a time-out above zero
};

struct commandBody {
  List<std::string> Command;  // never null
};

struct scaleBody {
  std::map<std::string, int64_t> Replicas;
};

struct buildBody {
  std::string GitRepoURL;
  std::string GitRef;
};

struct installBody {
  std::string Slug;
  std::map<std::string, std::string> Values;  // only with at least one entry
};

struct deviceBody {
  std::string Name;
};

}  // namespace
}  // namespace client

namespace support::json {
using namespace client;
template <>
inline constexpr auto kFields<loginBody> =
    Fields(Field("email", &loginBody::Email), Field("password", &loginBody::Password),
           Field("code", &loginBody::Code, kOmitAbsent));
template <>
inline constexpr auto kFields<codeBody> = Fields(Field("code", &codeBody::Code));
template <>
inline constexpr auto kFields<disableTOTPBody> =
    Fields(Field("password", &disableTOTPBody::Password), Field("code", &disableTOTPBody::Code));
template <>
inline constexpr auto kFields<accessBody> = Fields(Field("access", &accessBody::Access));
template <>
inline constexpr auto kFields<envBody> = Fields(Field("value", &envBody::Value), Field("is_secret", &envBody::IsSecret));
template <>
inline constexpr auto kFields<runTaskBody> =
    Fields(Field("command", &runTaskBody::Command), Field("timeout_seconds", &runTaskBody::TimeoutSeconds, kOmitAbsent));
template <>
inline constexpr auto kFields<commandBody> = Fields(Field("command", &commandBody::Command));
template <>
inline constexpr auto kFields<scaleBody> = Fields(Field("replicas", &scaleBody::Replicas));
template <>
inline constexpr auto kFields<buildBody> =
    Fields(Field("git_repo_url", &buildBody::GitRepoURL), Field("git_ref", &buildBody::GitRef));
template <>
inline constexpr auto kFields<installBody> =
    Fields(Field("slug", &installBody::Slug), Field("values", &installBody::Values, kOmitEmpty));
template <>
inline constexpr auto kFields<deviceBody> = Fields(Field("name", &deviceBody::Name));
}  // namespace support::json

namespace client {

using support::Context;
using support::Result;

// ---- Escaping ----

static constexpr char kHex[] = "0123456789ABCDEF";

static bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

static void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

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

std::string orgPath(std::string_view org) { return "/v1/orgs/" + EscapePathSegment(org); }

std::string appPath(std::string_view org, std::string_view app) {
  return orgPath(org) + "/apps/" + EscapePathSegment(app);
}

// The answer of one request decoded into a T.
template <class T>
Result<T> call(const Client& c, const Context& ctx, std::string_view method, const std::string& path,
               const RequestBody& body = nullptr) {
  T out{};
  TRY(c.Do(ctx, method, path, body, &out));
  return out;
}

// The items of a listing answer.
template <class T>
Result<Items<T>> listing(const Client& c, const Context& ctx, const std::string& path) {
  list<T> out;
  TRY(c.Do(ctx, "GET", path, nullptr, &out));
  return std::move(out.Items);
}

List<std::string> presentList(const std::vector<std::string>& words) {
  List<std::string> l(words.begin(), words.end());
  l.present = true;
  return l;
}

}  // namespace

// ---- Account ----

Result<Credentials> Client::LoginWithCode(const Context& ctx, std::string_view email, std::string_view password,
                                          std::string_view code) const {
  loginBody body{.Email = std::string(email), .Password = std::string(password), .Code = std::nullopt};
  if (std::string trimmed = support::TrimSpace(code); !trimmed.empty()) body.Code = trimmed;
  return call<Credentials>(*this, ctx, "POST", "/v1/auth/login", body);
}

Result<void> Client::Logout(const Context& ctx) const { return Do(ctx, "POST", "/v1/auth/logout"); }

Result<TOTPEnrolment> Client::BeginTOTP(const Context& ctx) const {
  return call<TOTPEnrolment>(*this, ctx, "POST", "/v1/me/totp", std::map<std::string, std::string>{});
}

Result<TOTPConfirmed> Client::ConfirmTOTP(const Context& ctx, std::string_view code) const {
  return call<TOTPConfirmed>(*this, ctx, "POST", "/v1/me/totp/confirm", codeBody{support::TrimSpace(code)});
}

Result<void> Client::DisableTOTP(const Context& ctx, std::string_view password, std::string_view code) const {
  return Do(ctx, "DELETE", "/v1/me/totp",
            disableTOTPBody{.Password = std::string(password), .Code = support::TrimSpace(code)});
}

Result<MeResponse> Client::Me(const Context& ctx) const { return call<MeResponse>(*this, ctx, "GET", "/v1/me"); }

Result<Items<Org>> Client::ListOrgs(const Context& ctx) const { return listing<Org>(*this, ctx, "/v1/orgs"); }

// ---- Apps ----

Result<Items<App>> Client::ListApps(const Context& ctx, std::string_view org) const {
  return listing<App>(*this, ctx, orgPath(org) + "/apps");
}

Result<App> Client::GetApp(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<App>(*this, ctx, "GET", appPath(org, app));
}

Result<App> Client::CreateApp(const Context& ctx, std::string_view org, std::string_view slug,
                              std::string_view name, int64_t container_port, int64_t cpu_millicores,
                              int64_t memory_mib) const {
  CreateAppParams body{.Slug = std::string(slug),
                       .Name = std::string(name),
                       .ContainerPort = container_port,
                       .CPUMillicores = cpu_millicores,
                       .MemoryMiB = memory_mib};
  return call<App>(*this, ctx, "POST", orgPath(org) + "/apps", body);
}

Result<void> Client::DeleteApp(const Context& ctx, std::string_view org, std::string_view app) const {
  return Do(ctx, "DELETE", appPath(org, app));
}

Result<void> Client::SetAppState(const Context& ctx, std::string_view org, std::string_view app,
                                 std::string_view action) const {
  return Do(ctx, "POST", appPath(org, app) + "/" + EscapePathSegment(action));
}

Result<HTTPOptions> Client::GetHTTPOptions(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<HTTPOptions>(*this, ctx, "GET", appPath(org, app) + "/http-options");
}

Result<HTTPOptions> Client::SetAccess(const Context& ctx, std::string_view org, std::string_view app,
                                      std::string_view access) const {
  return call<HTTPOptions>(*this, ctx, "PUT", appPath(org, app) + "/http-options",
                           accessBody{std::string(access)});
}

Result<void> Client::SetEnv(const Context& ctx, std::string_view org, std::string_view app, std::string_view name,
                            std::string_view value, bool secret) const {
  return Do(ctx, "PUT", appPath(org, app) + "/env/" + EscapePathSegment(name),
            envBody{.Value = std::string(value), .IsSecret = secret});
}

// ---- Tasks and schedules ----

Result<Task> Client::RunTask(const Context& ctx, std::string_view org, std::string_view app,
                             std::chrono::nanoseconds timeout, const std::vector<std::string>& command) const {
  runTaskBody body{.Command = presentList(command), .TimeoutSeconds = std::nullopt};
  if (timeout.count() > 0) body.TimeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return call<Task>(*this, ctx, "POST", appPath(org, app) + "/tasks", body);
}

Result<Task> Client::GetTask(const Context& ctx, std::string_view org, std::string_view app,
                             std::string_view task) const {
  return call<Task>(*this, ctx, "GET", appPath(org, app) + "/tasks/" + EscapePathSegment(task));
}

Result<Items<Task>> Client::ListTasks(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<Task>(*this, ctx, appPath(org, app) + "/tasks");
}

Result<bool> Client::EachTask(const Context& ctx, std::string_view org, std::string_view app,
                              const std::function<Result<void>(Task&)>& each) const {
  eachListed<Task> out;
  std::optional<support::Error> stopped;
  out.Items.each = [&](Task& t) -> Result<void> {
    auto r = each(t);
    if (!r) stopped = r.error();
    return r;
  };
  auto r = Do(ctx, "GET", appPath(org, app) + "/tasks", nullptr, &out);
  if (stopped) return *stopped;
  if (!r) return r.error();
  return out.Items.present;
}

Result<Body> Client::TaskOutput(const Context& ctx, std::string_view org, std::string_view app,
                                std::string_view task) const {
  return Stream(ctx, "GET", appPath(org, app) + "/tasks/" + EscapePathSegment(task) + "/logs");
}

Result<App> Client::SetReleaseCommand(const Context& ctx, std::string_view org, std::string_view app,
                                      const std::vector<std::string>& command) const {
  return call<App>(*this, ctx, "PUT", appPath(org, app) + "/release-command", commandBody{presentList(command)});
}

Result<Schedule> Client::CreateSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                        std::string_view name, std::string_view timetable,
                                        std::string_view timezone, const std::vector<std::string>& command,
                                        int64_t timeout_seconds, std::string_view overrun) const {
  CreateScheduleParams body{.Name = std::string(name),
                            .Schedule = std::string(timetable),
                            .Timezone = std::string(timezone),
                            .Command = presentList(command),
                            .TimeoutSeconds = timeout_seconds,
                            .Overrun = std::string(overrun)};
  return call<Schedule>(*this, ctx, "POST", appPath(org, app) + "/schedules", body);
}

Result<Items<Schedule>> Client::ListSchedules(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<Schedule>(*this, ctx, appPath(org, app) + "/schedules");
}

Result<Schedule> Client::UpdateSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                        std::string_view name, const RequestBody& changes) const {
  return call<Schedule>(*this, ctx, "PATCH", appPath(org, app) + "/schedules/" + EscapePathSegment(name), changes);
}

Result<void> Client::DeleteSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                    std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/schedules/" + EscapePathSegment(name));
}

Result<Task> Client::RunSchedule(const Context& ctx, std::string_view org, std::string_view app,
                                 std::string_view name) const {
  return call<Task>(*this, ctx, "POST", appPath(org, app) + "/schedules/" + EscapePathSegment(name) + "/run");
}

// ---- Processes, containers and scaling ----

Result<Items<Process>> Client::ListProcesses(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<Process>(*this, ctx, appPath(org, app) + "/processes");
}

Result<Process> Client::SetProcess(const Context& ctx, std::string_view org, std::string_view app,
                                   std::string_view name, const std::vector<std::string>& command,
                                   std::optional<int64_t> replicas, std::optional<int64_t> cpu_millicores,
                                   std::optional<int64_t> memory_mib) const {
  SetProcessParams body{.Command = List<std::string>(command.begin(), command.end()),
                        .Replicas = replicas,
                        .CPUMillicores = cpu_millicores,
                        .MemoryMiB = memory_mib};
  return call<Process>(*this, ctx, "PUT", appPath(org, app) + "/processes/" + EscapePathSegment(name), body);
}

Result<void> Client::DeleteProcess(const Context& ctx, std::string_view org, std::string_view app,
                                   std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/processes/" + EscapePathSegment(name));
}

Result<Items<Process>> Client::Scale(const Context& ctx, std::string_view org, std::string_view app,
                                    const std::map<std::string, int64_t>& counts) const {
  list<Process> out;
  TRY(Do(ctx, "POST", appPath(org, app) + "/scale", scaleBody{counts}, &out));
  return std::move(out.Items);
}

Result<Items<Container>> Client::ListContainers(const Context& ctx, std::string_view org,
                                                std::string_view app) const {
  return listing<Container>(*this, ctx, appPath(org, app) + "/containers");
}

Result<Container> Client::SetContainer(const Context& ctx, std::string_view org, std::string_view app,
                                       std::string_view name, const SetContainerParams& params) const {
  SetContainerParams body = params;
  body.Command.present = true;  // always written
  return call<Container>(*this, ctx, "PUT", appPath(org, app) + "/containers/" + EscapePathSegment(name), body);
}

Result<void> Client::DeleteContainer(const Context& ctx, std::string_view org, std::string_view app,
                                     std::string_view name) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/containers/" + EscapePathSegment(name));
}

Result<Scaling> Client::GetScaling(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<Scaling>(*this, ctx, "GET", appPath(org, app) + "/scaling");
}

Result<Scaling> Client::SetScaling(const Context& ctx, std::string_view org, std::string_view app,
                                   const SetScalingParams& params) const {
  return call<Scaling>(*this, ctx, "PUT", appPath(org, app) + "/scaling", params);
}

Result<Items<ScalingEvent>> Client::ScalingEvents(const Context& ctx, std::string_view org,
                                                  std::string_view app) const {
  auto out = TRY(call<ScalingEventsResponse>(*this, ctx, "GET", appPath(org, app) + "/scaling/events"));
  return std::move(out.Events);
}

Result<Items<Size>> Client::Sizes(const Context& ctx) const {
  auto out = TRY(call<SizesResponse>(*this, ctx, "GET", "/v1/catalog/sizes"));
  return std::move(out.Sizes);
}

// ---- Usage and logs ----

Result<Items<ReplicaUsage>> Client::Usage(const Context& ctx, std::string_view org, std::string_view app) const {
  return listing<ReplicaUsage>(*this, ctx, appPath(org, app) + "/usage");
}

Result<Body> Client::Logs(const Context& ctx, std::string_view org, std::string_view app,
                          std::string_view container) const {
  std::string path = appPath(org, app) + "/logs";
  if (!container.empty()) path += "?container=" + EscapeQuery(container);
  return Stream(ctx, "GET", path);
}

// ---- Delivery ----

Result<ConnectedSource> Client::ConnectSource(const Context& ctx, std::string_view org, std::string_view app,
                                              std::string_view provider, std::string_view repo_url,
                                              std::string_view branch, std::optional<bool> auto_deploy) const {
  ConnectSourceParams body{.Provider = std::string(provider),
                           .RepoURL = std::string(repo_url),
                           .Branch = std::string(branch),
                           .AutoDeploy = auto_deploy};
  return call<ConnectedSource>(*this, ctx, "PUT", appPath(org, app) + "/source", body);
}

Result<Source> Client::GetSource(const Context& ctx, std::string_view org, std::string_view app) const {
  return call<Source>(*this, ctx, "GET", appPath(org, app) + "/source");
}

Result<void> Client::DisconnectSource(const Context& ctx, std::string_view org, std::string_view app) const {
  return Do(ctx, "DELETE", appPath(org, app) + "/source");
}

Result<client::Build> Client::Build(const Context& ctx, std::string_view org, std::string_view app,
                                    std::string_view repo_url, std::string_view ref) const {
  return call<client::Build>(*this, ctx, "POST", appPath(org, app) + "/builds",
                             buildBody{.GitRepoURL = std::string(repo_url), .GitRef = std::string(ref)});
}

Result<Items<client::Build>> Client::ListBuilds(const Context& ctx, std::string_view org,
                                                std::string_view app) const {
  return listing<client::Build>(*this, ctx, appPath(org, app) + "/builds");
}

Result<Deployment> Client::Deploy(const Context& ctx, std::string_view org, std::string_view app,
                                  const RequestBody& body) const {
  return call<Deployment>(*this, ctx, "POST", appPath(org, app) + "/deployments", body);
}

Result<Items<Deployment>> Client::ListDeployments(const Context& ctx, std::string_view org,
                                                  std::string_view app) const {
  return listing<Deployment>(*this, ctx, appPath(org, app) + "/deployments");
}

Result<Deployment> Client::Rollback(const Context& ctx, std::string_view org, std::string_view app,
                                    std::string_view deployment) const {
  return call<Deployment>(*this, ctx, "POST",
                          appPath(org, app) + "/deployments/" + EscapePathSegment(deployment) + "/rollback");
}

// ---- Catalog and team VPN ----

Result<Items<Template>> Client::Catalog(const Context& ctx) const {
  return listing<Template>(*this, ctx, "/v1/catalog/templates");
}

Result<Installed> Client::InstallTemplate(const Context& ctx, std::string_view org, std::string_view template_slug,
                                          std::string_view slug,
                                          const std::map<std::string, std::string>& values) const {
  return call<Installed>(*this, ctx, "POST",
                         orgPath(org) + "/templates/" + EscapePathSegment(template_slug) + "/install",
                         installBody{.Slug = std::string(slug), .Values = values});
}

Result<VPN> Client::GetVPN(const Context& ctx, std::string_view org) const {
  return call<VPN>(*this, ctx, "GET", orgPath(org) + "/vpn");
}

Result<AddedVPNDevice> Client::AddVPNDevice(const Context& ctx, std::string_view org, std::string_view name) const {
  return call<AddedVPNDevice>(*this, ctx, "POST", orgPath(org) + "/vpn/devices", deviceBody{std::string(name)});
}

Result<void> Client::RemoveVPNDevice(const Context& ctx, std::string_view org, std::string_view device) const {
  return Do(ctx, "DELETE", orgPath(org) + "/vpn/devices/" + EscapePathSegment(device));
}

}  // namespace client
