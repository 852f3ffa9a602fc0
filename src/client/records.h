// The records the API client exchanges with the platform: the answers that
// responses are decoded into, the bodies of requests, the generic list
// wrapper and the few one-off answers. With --json a command prints the
// record it received re-encoded from these descriptions, so the JSON a user
// sees follows the rules here, not the server's bytes.
//
// Each record is described once (field, JSON key, rule) in the kFields
// specialisations at the end of this file; that description drives both
// decoding and encoding:
//
//   client::list<client::App> apps;
//   TRY(support::json::Decode(body, apps));   // {"items":[...],"count":2}
//   std::string text = TRY(support::json::Encode(apps.Items, 2));
//
// Value rules: a missing key or null leaves text empty, integers 0 and
// booleans false. A List remembers whether it came from [] (written back as
// []) or from null or a missing key (written back as null). An optional field
// written "null when absent" always has its key; one written "omitted when
// absent" is left out while absent. Fields marked kOmitEmpty are left out
// when they are empty text, 0, false, or an empty list or map.
//
// Every member has an initialiser, so designated initialisers such as
// CreateAppParams{.Slug = "web"} may leave any of them out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/time.h"

namespace client {

using support::json::List;

// ---- The list wrapper and the one-off answers ----

// Every listing answer: {"items": [...], "count": N}. A listing operation
// returns the items alone.
template <class T>
struct list {
  List<T> Items{};
  int64_t Count = 0;  // decoded, not used
};

// The same answer read item by item (support::json::Each), for a listing
// too long to hold: each item goes to Items.each as it arrives.
template <class T>
struct eachListed {
  support::json::Each<T> Items{};
  int64_t Count = 0;  // decoded, not used
};

// ---- Account ----

// The signed-in person.
struct User {
  std::string ID{};
  std::string Email{};        // shown after sign-in and by whoami
  std::string DisplayName{};  // shown beside the address
};

// One organisation the user belongs to.
struct Org {
  std::string Slug{};  // used in every organisation path and by --org
  std::string Name{};
  std::string Plan{};
  std::string Role{};  // the user's role in it
  bool IsPersonal = false;
  bool Suspended = false;
};

// The answer to a sign-in.
struct Credentials {
  std::string Token{};
  support::Time ExpiresAt{};
  client::User User{};
  List<Org> Orgs{};  // the first becomes the default when none is stored
};

// The answer to starting a second-factor enrolment.
struct TOTPEnrolment {
  std::string Secret{};  // shown once
  std::string URI{};     // the same secret for an authenticator app
};

// The answer to confirming the enrolment.
struct TOTPConfirmed {
  bool Enabled = false;
  List<std::string> RecoveryCodes{};  // single-use, shown once
};

// The answer of Me: {"user": {...}, "orgs": [...]}.
struct MeResponse {
  client::User User{};
  List<Org> Orgs{};
};

// ---- Apps ----

struct App {
  std::string ID{};
  std::string Slug{};  // the APP word of every command
  std::string Name{};
  std::string Hostname{};  // shown with "https://" in front
  std::string DesiredState{};
  std::string ObservedState{};
  std::string Message{};  // shown when not empty
  bool Settled = false;  // the observed state has reached the desired one
  int64_t Replicas = 0;
  int64_t ContainerPort = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
};

// The body of CreateApp; only the slug is always written.
struct CreateAppParams {
  std::string Slug{};
  std::string Name{};
  int64_t ContainerPort = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
};

// Who may open an app over HTTP.
struct HTTPOptions {
  std::string Access{};  // "public", "team" or "private"; empty reads as "public"
  bool BasicAuth = false;
};

// One running replica's use of resources right now.
struct ReplicaUsage {
  int64_t Replica = 0;
  std::optional<double> CPUPercent{};  // absent until two readings exist
  std::optional<double> SinceSeconds{};
  int64_t MemoryBytes = 0;
  std::optional<int64_t> MemoryPeakBytes{};
  std::optional<int64_t> MemoryLimitBytes{};
  int64_t OOMKills = 0;
  int64_t Pids = 0;
  std::optional<int64_t> PidsLimit{};
};

// ---- Tasks and schedules ----

// True for the final statuses "succeeded", "failed" and "cancelled", compared
// byte for byte ("Succeeded" is not final).
inline bool isFinalStatus(const std::string& status) {
  return status == "succeeded" || status == "failed" || status == "cancelled";
}

// One run of a command against a release, by hand or by a schedule.
struct Task {
  std::string ID{};
  std::string DeploymentID{};
  std::string Kind{};
  List<std::string> Command{};
  std::string Image{};
  std::string Status{};
  std::optional<int64_t> ExitCode{};  // once known; 0 is a present value
  std::string Error{};                // why it did not succeed
  bool HasOutput = false;
  int64_t TimeoutSeconds = 0;
  support::Time CreatedAt{};
  std::optional<support::Time> StartedAt{};
  std::optional<support::Time> FinishedAt{};

  // The status is exactly "succeeded", "failed" or "cancelled".
  bool Terminal() const { return isFinalStatus(Status); }
};

// A command that runs on a timetable.
struct Schedule {
  std::string ID{};
  std::string AppID{};
  std::string Name{};      // the NAME word of the schedule commands
  std::string Schedule{};  // the timetable expression given with --at
  std::string Timezone{};
  List<std::string> Command{};
  int64_t TimeoutSeconds = 0;
  bool Enabled = false;  // false while paused
  std::string Overrun{};
  support::Time NextRunAt{};
  std::optional<support::Time> LastRunAt{};
  std::string LastTaskID{};
  std::string LastError{};
  support::Time CreatedAt{};
  support::Time UpdatedAt{};
};

// The body of CreateSchedule.
struct CreateScheduleParams {
  std::string Name{};
  std::string Schedule{};
  std::string Timezone{};
  List<std::string> Command{};  // always written
  int64_t TimeoutSeconds = 0;
  std::string Overrun{};
};

// ---- Processes and containers ----

// One process type of an app.
struct Process {
  std::string Name{};
  List<std::string> Command{};  // empty: the image's entrypoint
  int64_t Replicas = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  bool Web = false;
};

// The body of SetProcess.
struct SetProcessParams {
  List<std::string> Command{};
  std::optional<int64_t> Replicas{};
  std::optional<int64_t> CPUMillicores{};
  std::optional<int64_t> MemoryMiB{};
};

// An init container or sidecar inside each replica.
struct Container {
  std::string Name{};
  std::string Role{};   // "init" or "sidecar"
  std::string Image{};  // empty: the app's own image
  List<std::string> Command{};
  std::map<std::string, std::string> Env{};
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t Position = 0;  // place among the init containers
};

// The body of SetContainer.
struct SetContainerParams {
  std::string Role{};
  List<std::string> Command{};  // always written
  std::string Image{};
  std::map<std::string, std::string> Env{};
  std::optional<int64_t> CPUMillicores{};
  std::optional<int64_t> MemoryMiB{};
  std::optional<int64_t> Position{};
};

// ---- Scaling ----

// An app's scaling policy and current shape.
struct Scaling {
  std::string Mode{};
  std::optional<int64_t> MinReplicas{};
  std::optional<int64_t> MaxReplicas{};
  std::string Size{};  // current rung of the size ladder
  std::string MinSize{};
  std::string MaxSize{};
  int64_t Replicas = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t Capacity = 0;  // concurrent requests the current shape holds
  int64_t TargetPercent = 0;
  int64_t LeadSeconds = 0;
  std::optional<support::Time> ScaledAt{};
  std::optional<support::Time> ResizedAt{};
};

// The body of SetScaling; only the mode is always written, and a present
// optional is written even when it is 0 or empty text.
struct SetScalingParams {
  std::string Mode{};
  std::optional<int64_t> MinReplicas{};
  std::optional<int64_t> MaxReplicas{};
  std::optional<std::string> MinSize{};
  std::optional<std::string> MaxSize{};
  std::optional<std::string> Size{};
  std::optional<int64_t> TargetPercent{};
  std::optional<int64_t> LeadSeconds{};
};

// One scaling move and why it happened.
struct ScalingEvent {
  support::Time CreatedAt{};
  std::string Move{};
  std::string FromSize{};
  std::string ToSize{};
  int64_t FromReplicas = 0;
  int64_t ToReplicas = 0;
  double Demand = 0;
  double Capacity = 0;
  bool Disruptive = false;
  std::string Reason{};
};

// One rung of the installation's size ladder.
struct Size {
  std::string Name{};
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t Concurrency = 0;
};

// The answer of ScalingEvents: {"events": [...]}.
struct ScalingEventsResponse {
  List<ScalingEvent> Events{};
};

// The answer of Sizes: {"sizes": [...]}.
struct SizesResponse {
  List<client::Size> Sizes{};
};

// ---- Delivery ----

// One build of a connected repository into an image.
struct Build {
  std::string ID{};
  std::string Status{};
  std::string GitRepoURL{};
  std::string GitRef{};
  std::string GitCommit{};
  std::string ImageDigest{};
  std::string Error{};  // why it did not succeed
  support::Time CreatedAt{};
  std::optional<support::Time> FinishedAt{};

  // The status is exactly "succeeded", "failed" or "cancelled".
  bool Terminal() const { return isFinalStatus(Status); }
};

// One release of an app.
struct Deployment {
  std::string ID{};       // the DEPLOYMENT word of rollback
  int64_t Version = 0;  // shown as "v" and the number
  std::string ImageDigest{};
  std::string Status{};
  std::string Error{};
  support::Time CreatedAt{};
};

// An app's connected repository.
struct Source {
  std::string Provider{};  // "github" or "gitlab"
  std::string RepoURL{};
  std::string Branch{};
  bool AutoDeploy = false;  // a successful build is released at once
  std::string WebhookURL{};
  std::optional<support::Time> LastDelivery{};
  std::string LastEvent{};
};

// The body of ConnectSource.
struct ConnectSourceParams {
  std::string Provider{};
  std::string RepoURL{};
  std::string Branch{};  // omitted leaves the choice to the server
  std::optional<bool> AutoDeploy{};
};

// The answer of ConnectSource.
struct ConnectedSource {
  client::Source Source{};
  std::string Secret{};  // the webhook secret, shown once
  std::string Setup{};
};

// ---- Catalog ----

// A one-click template of the catalog.
struct Template {
  std::string Slug{};  // the TEMPLATE word of install
  std::string Name{};
  std::string Description{};
  std::string Image{};
};

// One app created by an install.
struct InstalledService {
  client::App App{};
  bool Exposed = false;  // reachable at its hostname
  bool Deployed = false;
  bool Building = false;  // the app starts when the build succeeds
};

// The answer of InstallTemplate.
struct Installed {
  List<InstalledService> Services{};
  std::string Instructions{};  // printed when not empty
};

// ---- Team VPN ----

// One device of a team VPN.
struct VPNDevice {
  std::string ID{};
  std::string Name{};
  std::string Address{};
  std::string PublicKey{};
  std::string AddedBy{};
  support::Time CreatedAt{};
  std::optional<support::Time> LastHandshakeAt{};
};

// An organisation's team VPN.
struct VPN {
  bool Enabled = false;
  std::string Endpoint{};
  std::string ServerAddress{};
  List<VPNDevice> Devices{};
};

// The answer of AddVPNDevice.
struct AddedVPNDevice {
  VPNDevice Device{};
  std::string Config{};  // the device's WireGuard configuration
};

}  // namespace client

// ---- Descriptions: key, member and rule, in output order ----

namespace support::json {

template <class T>
inline constexpr auto kFields<client::list<T>> =
    Fields(Field("items", &client::list<T>::Items), Field("count", &client::list<T>::Count));

template <class T>
inline constexpr auto kFields<client::eachListed<T>> =
    Fields(Field("items", &client::eachListed<T>::Items), Field("count", &client::eachListed<T>::Count));

template <>
inline constexpr auto kFields<client::User> =
    Fields(Field("id", &client::User::ID), Field("email", &client::User::Email),
           Field("display_name", &client::User::DisplayName));

template <>
inline constexpr auto kFields<client::Org> =
    Fields(Field("slug", &client::Org::Slug), Field("name", &client::Org::Name), Field("plan", &client::Org::Plan),
           Field("role", &client::Org::Role), Field("is_personal", &client::Org::IsPersonal),
           Field("suspended", &client::Org::Suspended));

template <>
inline constexpr auto kFields<client::Credentials> =
    Fields(Field("token", &client::Credentials::Token), Field("expires_at", &client::Credentials::ExpiresAt),
           Field("user", &client::Credentials::User), Field("orgs", &client::Credentials::Orgs));

template <>
inline constexpr auto kFields<client::TOTPEnrolment> =
    Fields(Field("secret", &client::TOTPEnrolment::Secret), Field("uri", &client::TOTPEnrolment::URI));

template <>
inline constexpr auto kFields<client::TOTPConfirmed> =
    Fields(Field("enabled", &client::TOTPConfirmed::Enabled),
           Field("recovery_codes", &client::TOTPConfirmed::RecoveryCodes));

template <>
inline constexpr auto kFields<client::MeResponse> =
    Fields(Field("user", &client::MeResponse::User), Field("orgs", &client::MeResponse::Orgs));

template <>
inline constexpr auto kFields<client::App> =
    Fields(Field("id", &client::App::ID), Field("slug", &client::App::Slug), Field("name", &client::App::Name),
           Field("hostname", &client::App::Hostname), Field("desired_state", &client::App::DesiredState),
           Field("observed_state", &client::App::ObservedState), Field("message", &client::App::Message),
           Field("settled", &client::App::Settled), Field("replicas", &client::App::Replicas),
           Field("container_port", &client::App::ContainerPort),
           Field("cpu_millicores", &client::App::CPUMillicores), Field("memory_mib", &client::App::MemoryMiB));

template <>
inline constexpr auto kFields<client::CreateAppParams> =
    Fields(Field("slug", &client::CreateAppParams::Slug),
           Field("name", &client::CreateAppParams::Name, kOmitEmpty),
           Field("container_port", &client::CreateAppParams::ContainerPort, kOmitEmpty),
           Field("cpu_millicores", &client::CreateAppParams::CPUMillicores, kOmitEmpty),
           Field("memory_mib", &client::CreateAppParams::MemoryMiB, kOmitEmpty));

template <>
inline constexpr auto kFields<client::HTTPOptions> =
    Fields(Field("access", &client::HTTPOptions::Access), Field("basic_auth", &client::HTTPOptions::BasicAuth));

template <>
inline constexpr auto kFields<client::ReplicaUsage> =
    Fields(Field("replica", &client::ReplicaUsage::Replica), Field("cpu_percent", &client::ReplicaUsage::CPUPercent),
           Field("since_seconds", &client::ReplicaUsage::SinceSeconds),
           Field("memory_bytes", &client::ReplicaUsage::MemoryBytes),
           Field("memory_peak_bytes", &client::ReplicaUsage::MemoryPeakBytes),
           Field("memory_limit_bytes", &client::ReplicaUsage::MemoryLimitBytes),
           Field("oom_kills", &client::ReplicaUsage::OOMKills), Field("pids", &client::ReplicaUsage::Pids),
           Field("pids_limit", &client::ReplicaUsage::PidsLimit));

template <>
inline constexpr auto kFields<client::Task> =
    Fields(Field("id", &client::Task::ID), Field("deployment_id", &client::Task::DeploymentID),
           Field("kind", &client::Task::Kind), Field("command", &client::Task::Command),
           Field("image", &client::Task::Image), Field("status", &client::Task::Status),
           Field("exit_code", &client::Task::ExitCode), Field("error", &client::Task::Error),
           Field("has_output", &client::Task::HasOutput), Field("timeout_seconds", &client::Task::TimeoutSeconds),
           Field("created_at", &client::Task::CreatedAt), Field("started_at", &client::Task::StartedAt),
           Field("finished_at", &client::Task::FinishedAt));

template <>
inline constexpr auto kFields<client::Schedule> =
    Fields(Field("id", &client::Schedule::ID), Field("app_id", &client::Schedule::AppID),
           Field("name", &client::Schedule::Name), Field("schedule", &client::Schedule::Schedule),
           Field("timezone", &client::Schedule::Timezone), Field("command", &client::Schedule::Command),
           Field("timeout_seconds", &client::Schedule::TimeoutSeconds), Field("enabled", &client::Schedule::Enabled),
           Field("overrun", &client::Schedule::Overrun), Field("next_run_at", &client::Schedule::NextRunAt),
           Field("last_run_at", &client::Schedule::LastRunAt), Field("last_task_id", &client::Schedule::LastTaskID),
           Field("last_error", &client::Schedule::LastError), Field("created_at", &client::Schedule::CreatedAt),
           Field("updated_at", &client::Schedule::UpdatedAt));

template <>
inline constexpr auto kFields<client::CreateScheduleParams> =
    Fields(Field("name", &client::CreateScheduleParams::Name),
           Field("schedule", &client::CreateScheduleParams::Schedule),
           Field("timezone", &client::CreateScheduleParams::Timezone, kOmitEmpty),
           Field("command", &client::CreateScheduleParams::Command),
           Field("timeout_seconds", &client::CreateScheduleParams::TimeoutSeconds, kOmitEmpty),
           Field("overrun", &client::CreateScheduleParams::Overrun, kOmitEmpty));

template <>
inline constexpr auto kFields<client::Process> =
    Fields(Field("name", &client::Process::Name), Field("command", &client::Process::Command),
           Field("replicas", &client::Process::Replicas), Field("cpu_millicores", &client::Process::CPUMillicores),
           Field("memory_mib", &client::Process::MemoryMiB), Field("web", &client::Process::Web));

template <>
inline constexpr auto kFields<client::SetProcessParams> =
    Fields(Field("command", &client::SetProcessParams::Command, kOmitEmpty),
           Field("replicas", &client::SetProcessParams::Replicas, kOmitAbsent),
           Field("cpu_millicores", &client::SetProcessParams::CPUMillicores, kOmitAbsent),
           Field("memory_mib", &client::SetProcessParams::MemoryMiB, kOmitAbsent));

template <>
inline constexpr auto kFields<client::Container> =
    Fields(Field("name", &client::Container::Name), Field("role", &client::Container::Role),
           Field("image", &client::Container::Image, kOmitEmpty), Field("command", &client::Container::Command),
           Field("env", &client::Container::Env, kOmitEmpty),
           Field("cpu_millicores", &client::Container::CPUMillicores),
           Field("memory_mib", &client::Container::MemoryMiB), Field("position", &client::Container::Position));

template <>
inline constexpr auto kFields<client::SetContainerParams> =
    Fields(Field("role", &client::SetContainerParams::Role), Field("command", &client::SetContainerParams::Command),
           Field("image", &client::SetContainerParams::Image, kOmitEmpty),
           Field("env", &client::SetContainerParams::Env, kOmitEmpty),
           Field("cpu_millicores", &client::SetContainerParams::CPUMillicores, kOmitAbsent),
           Field("memory_mib", &client::SetContainerParams::MemoryMiB, kOmitAbsent),
           Field("position", &client::SetContainerParams::Position, kOmitAbsent));

template <>
inline constexpr auto kFields<client::Scaling> =
    Fields(Field("mode", &client::Scaling::Mode), Field("min_replicas", &client::Scaling::MinReplicas, kOmitAbsent),
           Field("max_replicas", &client::Scaling::MaxReplicas, kOmitAbsent),
           Field("size", &client::Scaling::Size, kOmitEmpty), Field("min_size", &client::Scaling::MinSize, kOmitEmpty),
           Field("max_size", &client::Scaling::MaxSize, kOmitEmpty), Field("replicas", &client::Scaling::Replicas),
           Field("cpu_millicores", &client::Scaling::CPUMillicores), Field("memory_mib", &client::Scaling::MemoryMiB),
           Field("capacity", &client::Scaling::Capacity, kOmitEmpty),
           Field("target_percent", &client::Scaling::TargetPercent, kOmitEmpty),
           Field("lead_seconds", &client::Scaling::LeadSeconds, kOmitEmpty),
           Field("scaled_at", &client::Scaling::ScaledAt, kOmitAbsent),
           Field("resized_at", &client::Scaling::ResizedAt, kOmitAbsent));

template <>
inline constexpr auto kFields<client::SetScalingParams> =
    Fields(Field("mode", &client::SetScalingParams::Mode),
           Field("min_replicas", &client::SetScalingParams::MinReplicas, kOmitAbsent),
           Field("max_replicas", &client::SetScalingParams::MaxReplicas, kOmitAbsent),
           Field("min_size", &client::SetScalingParams::MinSize, kOmitAbsent),
           Field("max_size", &client::SetScalingParams::MaxSize, kOmitAbsent),
           Field("size", &client::SetScalingParams::Size, kOmitAbsent),
           Field("target_percent", &client::SetScalingParams::TargetPercent, kOmitAbsent),
           Field("lead_seconds", &client::SetScalingParams::LeadSeconds, kOmitAbsent));

template <>
inline constexpr auto kFields<client::ScalingEvent> =
    Fields(Field("created_at", &client::ScalingEvent::CreatedAt), Field("move", &client::ScalingEvent::Move),
           Field("from_size", &client::ScalingEvent::FromSize), Field("to_size", &client::ScalingEvent::ToSize),
           Field("from_replicas", &client::ScalingEvent::FromReplicas),
           Field("to_replicas", &client::ScalingEvent::ToReplicas), Field("demand", &client::ScalingEvent::Demand),
           Field("capacity", &client::ScalingEvent::Capacity),
           Field("disruptive", &client::ScalingEvent::Disruptive), Field("reason", &client::ScalingEvent::Reason));

template <>
inline constexpr auto kFields<client::Size> =
    Fields(Field("name", &client::Size::Name), Field("cpu_millicores", &client::Size::CPUMillicores),
           Field("memory_mib", &client::Size::MemoryMiB), Field("concurrency", &client::Size::Concurrency));

template <>
inline constexpr auto kFields<client::ScalingEventsResponse> =
    Fields(Field("events", &client::ScalingEventsResponse::Events));

template <>
inline constexpr auto kFields<client::SizesResponse> = Fields(Field("sizes", &client::SizesResponse::Sizes));

template <>
inline constexpr auto kFields<client::Build> =
    Fields(Field("id", &client::Build::ID), Field("status", &client::Build::Status),
           Field("git_repo_url", &client::Build::GitRepoURL), Field("git_ref", &client::Build::GitRef),
           Field("git_commit", &client::Build::GitCommit), Field("image_digest", &client::Build::ImageDigest),
           Field("error", &client::Build::Error), Field("created_at", &client::Build::CreatedAt),
           Field("finished_at", &client::Build::FinishedAt));

template <>
inline constexpr auto kFields<client::Deployment> =
    Fields(Field("id", &client::Deployment::ID), Field("version", &client::Deployment::Version),
           Field("image_digest", &client::Deployment::ImageDigest), Field("status", &client::Deployment::Status),
           Field("error", &client::Deployment::Error), Field("created_at", &client::Deployment::CreatedAt));

template <>
inline constexpr auto kFields<client::Source> =
    Fields(Field("provider", &client::Source::Provider), Field("repo_url", &client::Source::RepoURL),
           Field("branch", &client::Source::Branch), Field("auto_deploy", &client::Source::AutoDeploy),
           Field("webhook_url", &client::Source::WebhookURL),
           Field("last_delivery_at", &client::Source::LastDelivery), Field("last_event", &client::Source::LastEvent));

template <>
inline constexpr auto kFields<client::ConnectSourceParams> =
    Fields(Field("provider", &client::ConnectSourceParams::Provider),
           Field("repo_url", &client::ConnectSourceParams::RepoURL),
           Field("branch", &client::ConnectSourceParams::Branch, kOmitEmpty),
           Field("auto_deploy", &client::ConnectSourceParams::AutoDeploy, kOmitAbsent));

template <>
inline constexpr auto kFields<client::ConnectedSource> =
    Fields(Field("source", &client::ConnectedSource::Source), Field("secret", &client::ConnectedSource::Secret),
           Field("setup", &client::ConnectedSource::Setup));

template <>
inline constexpr auto kFields<client::Template> =
    Fields(Field("slug", &client::Template::Slug), Field("name", &client::Template::Name),
           Field("description", &client::Template::Description), Field("image", &client::Template::Image));

template <>
inline constexpr auto kFields<client::InstalledService> =
    Fields(Field("app", &client::InstalledService::App), Field("exposed", &client::InstalledService::Exposed),
           Field("deployed", &client::InstalledService::Deployed),
           Field("building", &client::InstalledService::Building));

template <>
inline constexpr auto kFields<client::Installed> =
    Fields(Field("services", &client::Installed::Services), Field("instructions", &client::Installed::Instructions));

template <>
inline constexpr auto kFields<client::VPNDevice> =
    Fields(Field("id", &client::VPNDevice::ID), Field("name", &client::VPNDevice::Name),
           Field("address", &client::VPNDevice::Address), Field("public_key", &client::VPNDevice::PublicKey),
           Field("added_by", &client::VPNDevice::AddedBy), Field("created_at", &client::VPNDevice::CreatedAt),
           Field("last_handshake_at", &client::VPNDevice::LastHandshakeAt, kOmitAbsent));

template <>
inline constexpr auto kFields<client::VPN> =
    Fields(Field("enabled", &client::VPN::Enabled), Field("endpoint", &client::VPN::Endpoint),
           Field("server_address", &client::VPN::ServerAddress), Field("devices", &client::VPN::Devices));

template <>
inline constexpr auto kFields<client::AddedVPNDevice> =
    Fields(Field("device", &client::AddedVPNDevice::Device), Field("config", &client::AddedVPNDevice::Config));

}  // namespace support::json
