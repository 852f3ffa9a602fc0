// The platform API's wire format: every record the client and the platform
// exchange, the bodies of requests, the listing wrapper, the error envelope
// and the answer that says a change waits for approval. The client decodes
// answers into these records and encodes its requests from them, --json
// output re-encodes them (so the JSON a user sees follows the rules here,
// not the server's bytes), and the sandbox reads and serves the same.
//
// Each struct carries its own description right under its members: kFields
// lists every field's JSON key, member and rule in output order, and that
// one description drives both decoding and encoding.
//
//   wire::Listing<wire::App> apps;
//   TRY(support::json::Decode(body, apps));   // {"items":[...],"count":2}
//   std::string text = TRY(support::json::Encode(apps.Items, 2));
//
// Value rules: a missing key or null leaves text empty, integers 0 and
// booleans false. A List remembers whether it came from [] (written back as
// []) or from null or a missing key (written back as null). An optional field
// written "null when absent" always has its key; one written "omitted when
// absent" (kOmitAbsent) is left out while absent. Fields marked kOmitEmpty
// are left out when they are empty text, 0, false, or an empty list or map.
//
// Request bodies are named after their operation (CreateApp sends
// CreateAppParams). Where the server must tell a missing key from an empty
// value ({"value": ""} sets an empty value, {} is refused), the member is
// optional; the client always fills it, so it always sends the key.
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

namespace wire {

using support::json::Each;
using support::json::Field;
using support::json::Fields;
using support::json::kOmitAbsent;
using support::json::kOmitEmpty;
using support::json::List;

// ---- Listings, refusals and approvals ----

// Every listing answer: {"items": [...], "count": N}. Listing<T> holds the
// whole listing; Listing<T, Each> hands each item to Items.each as it
// arrives and keeps none, for a listing too long to hold
// (support::json::Each). A listing operation returns the items alone.
template <class T, template <class> class Sequence = List>
struct Listing {
  Sequence<T> Items{};
  int64_t Count = 0;  // decoded, not used
  static constexpr auto kFields = Fields(Field("items", &Listing::Items), Field("count", &Listing::Count));
};

// The refusal of an answer outside 2xx, as the "error" member of its body:
// {"error": {"code": ..., "message": ..., "fields": {...}}}.
struct APIError {
  int Status = 0;  // the answer's status: never read from the body, never written
  std::string Code{};
  std::string Message{};
  std::map<std::string, std::string> Fields{};  // per-field messages
  // The member Fields hides the helper of that name here, so it is named in full.
  static constexpr auto kFields =
      support::json::Fields(Field("code", &APIError::Code), Field("message", &APIError::Message),
                            Field("fields", &APIError::Fields, kOmitEmpty));

  // Message alone, or Message, ": " and the "field message" entries in
  // ascending byte order joined with "; ".
  std::string Error() const;
};

// The body of every refusal. Without "error" (or with null) the body
// explains nothing.
struct ErrorEnvelope {
  std::optional<APIError> Error{};
  static constexpr auto kFields = Fields(Field("error", &ErrorEnvelope::Error));
};

// The body of a 202 answer whose change waits for an owner's approval:
// {"approval": {"summary": ...}}. The approval's id travels in the
// X-Tarvolin-Approval header, which is where the client reads it; a server
// may repeat it here.
struct Approval {
  std::string ID{};
  std::string Summary{};  // the server's one-line summary of the change
  static constexpr auto kFields =
      Fields(Field("id", &Approval::ID, kOmitEmpty), Field("summary", &Approval::Summary));
};
struct ApprovalEnvelope {
  wire::Approval Approval{};
  static constexpr auto kFields = Fields(Field("approval", &ApprovalEnvelope::Approval));
};

// ---- Account ----

// The signed-in person.
struct User {
  std::string ID{};
  std::string Email{};        // shown after sign-in and by whoami
  std::string DisplayName{};  // shown beside the address
  static constexpr auto kFields =
      Fields(Field("id", &User::ID), Field("email", &User::Email), Field("display_name", &User::DisplayName));
};

// One organisation the user belongs to.
struct Org {
  std::string Slug{};  // used in every organisation path and by --org
  std::string Name{};
  std::string Plan{};
  std::string Role{};  // the user's role in it
  bool IsPersonal = false;
  bool Suspended = false;
  static constexpr auto kFields =
      Fields(Field("slug", &Org::Slug), Field("name", &Org::Name), Field("plan", &Org::Plan),
             Field("role", &Org::Role), Field("is_personal", &Org::IsPersonal), Field("suspended", &Org::Suspended));
};

// The body of LoginWithCode (POST /v1/auth/login).
struct LoginParams {
  std::string Email{};
  std::string Password{};
  std::optional<std::string> Code{};  // only when a code was given
  static constexpr auto kFields =
      Fields(Field("email", &LoginParams::Email), Field("password", &LoginParams::Password),
             Field("code", &LoginParams::Code, kOmitAbsent));
};

// The answer to a sign-in.
struct Credentials {
  std::string Token{};
  support::Time ExpiresAt{};
  wire::User User{};
  List<Org> Orgs{};  // the first becomes the default when none is stored
  static constexpr auto kFields =
      Fields(Field("token", &Credentials::Token), Field("expires_at", &Credentials::ExpiresAt),
             Field("user", &Credentials::User), Field("orgs", &Credentials::Orgs));
};

// The answer to starting a second-factor enrolment.
struct TOTPEnrolment {
  std::string Secret{};  // shown once
  std::string URI{};     // the same secret for an authenticator app
  static constexpr auto kFields = Fields(Field("secret", &TOTPEnrolment::Secret), Field("uri", &TOTPEnrolment::URI));
};

// The body of ConfirmTOTP (POST /v1/me/totp/confirm). The code is optional
// so that the server tells a missing code from an empty one.
struct ConfirmTOTPParams {
  std::optional<std::string> Code{};
  static constexpr auto kFields = Fields(Field("code", &ConfirmTOTPParams::Code));
};

// The answer to confirming the enrolment.
struct TOTPConfirmed {
  bool Enabled = false;
  List<std::string> RecoveryCodes{};  // single-use, shown once
  static constexpr auto kFields =
      Fields(Field("enabled", &TOTPConfirmed::Enabled), Field("recovery_codes", &TOTPConfirmed::RecoveryCodes));
};

// The body of DisableTOTP (DELETE /v1/me/totp); both optional so that the
// server tells a missing key from an empty one.
struct DisableTOTPParams {
  std::optional<std::string> Password{};
  std::optional<std::string> Code{};
  static constexpr auto kFields =
      Fields(Field("password", &DisableTOTPParams::Password), Field("code", &DisableTOTPParams::Code));
};

// The answer of Me: {"user": {...}, "orgs": [...]}.
struct MeResponse {
  wire::User User{};
  List<Org> Orgs{};
  static constexpr auto kFields = Fields(Field("user", &MeResponse::User), Field("orgs", &MeResponse::Orgs));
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
  bool Settled = false;   // the observed state has reached the desired one
  int64_t Replicas = 0;
  int64_t ContainerPort = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  static constexpr auto kFields =
      Fields(Field("id", &App::ID), Field("slug", &App::Slug), Field("name", &App::Name),
             Field("hostname", &App::Hostname), Field("desired_state", &App::DesiredState),
             Field("observed_state", &App::ObservedState), Field("message", &App::Message),
             Field("settled", &App::Settled), Field("replicas", &App::Replicas),
             Field("container_port", &App::ContainerPort), Field("cpu_millicores", &App::CPUMillicores),
             Field("memory_mib", &App::MemoryMiB));
};

// The body of CreateApp; only the slug is always written.
struct CreateAppParams {
  std::string Slug{};
  std::string Name{};
  int64_t ContainerPort = 0;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  static constexpr auto kFields =
      Fields(Field("slug", &CreateAppParams::Slug), Field("name", &CreateAppParams::Name, kOmitEmpty),
             Field("container_port", &CreateAppParams::ContainerPort, kOmitEmpty),
             Field("cpu_millicores", &CreateAppParams::CPUMillicores, kOmitEmpty),
             Field("memory_mib", &CreateAppParams::MemoryMiB, kOmitEmpty));
};

// Who may open an app over HTTP.
struct HTTPOptions {
  std::string Access{};  // "public", "team" or "private"; empty reads as "public"
  bool BasicAuth = false;
  static constexpr auto kFields =
      Fields(Field("access", &HTTPOptions::Access), Field("basic_auth", &HTTPOptions::BasicAuth));
};

// The body of SetAccess (PUT .../http-options).
struct SetAccessParams {
  std::string Access{};
  static constexpr auto kFields = Fields(Field("access", &SetAccessParams::Access));
};

// The body of SetEnv (PUT .../env/{name}). The value is optional so that
// the server tells {"value": ""} (an empty value) from a missing one.
struct SetEnvParams {
  std::optional<std::string> Value{};
  bool IsSecret = false;
  static constexpr auto kFields =
      Fields(Field("value", &SetEnvParams::Value), Field("is_secret", &SetEnvParams::IsSecret));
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
  static constexpr auto kFields =
      Fields(Field("replica", &ReplicaUsage::Replica), Field("cpu_percent", &ReplicaUsage::CPUPercent),
             Field("since_seconds", &ReplicaUsage::SinceSeconds), Field("memory_bytes", &ReplicaUsage::MemoryBytes),
             Field("memory_peak_bytes", &ReplicaUsage::MemoryPeakBytes),
             Field("memory_limit_bytes", &ReplicaUsage::MemoryLimitBytes),
             Field("oom_kills", &ReplicaUsage::OOMKills), Field("pids", &ReplicaUsage::Pids),
             Field("pids_limit", &ReplicaUsage::PidsLimit));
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
  static constexpr auto kFields =
      Fields(Field("id", &Task::ID), Field("deployment_id", &Task::DeploymentID), Field("kind", &Task::Kind),
             Field("command", &Task::Command), Field("image", &Task::Image), Field("status", &Task::Status),
             Field("exit_code", &Task::ExitCode), Field("error", &Task::Error), Field("has_output", &Task::HasOutput),
             Field("timeout_seconds", &Task::TimeoutSeconds), Field("created_at", &Task::CreatedAt),
             Field("started_at", &Task::StartedAt), Field("finished_at", &Task::FinishedAt));

  // The status is exactly "succeeded", "failed" or "cancelled".
  bool Terminal() const { return isFinalStatus(Status); }
};

// The body of RunTask (POST .../tasks).
struct RunTaskParams {
  List<std::string> Command{};
  std::optional<int64_t> TimeoutSeconds{};  // only for a time-out above zero
  static constexpr auto kFields = Fields(Field("command", &RunTaskParams::Command),
                                         Field("timeout_seconds", &RunTaskParams::TimeoutSeconds, kOmitAbsent));
};

// The body of SetReleaseCommand (PUT .../release-command): [] clears the
// command, and a missing key is refused, so the client never sends null.
struct SetReleaseCommandParams {
  List<std::string> Command{};
  static constexpr auto kFields = Fields(Field("command", &SetReleaseCommandParams::Command));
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
  static constexpr auto kFields =
      Fields(Field("id", &Schedule::ID), Field("app_id", &Schedule::AppID), Field("name", &Schedule::Name),
             Field("schedule", &Schedule::Schedule), Field("timezone", &Schedule::Timezone),
             Field("command", &Schedule::Command), Field("timeout_seconds", &Schedule::TimeoutSeconds),
             Field("enabled", &Schedule::Enabled), Field("overrun", &Schedule::Overrun),
             Field("next_run_at", &Schedule::NextRunAt), Field("last_run_at", &Schedule::LastRunAt),
             Field("last_task_id", &Schedule::LastTaskID), Field("last_error", &Schedule::LastError),
             Field("created_at", &Schedule::CreatedAt), Field("updated_at", &Schedule::UpdatedAt));
};

// The body of CreateSchedule.
struct CreateScheduleParams {
  std::string Name{};
  std::string Schedule{};
  std::string Timezone{};
  List<std::string> Command{};  // always written
  int64_t TimeoutSeconds = 0;
  std::string Overrun{};
  static constexpr auto kFields =
      Fields(Field("name", &CreateScheduleParams::Name), Field("schedule", &CreateScheduleParams::Schedule),
             Field("timezone", &CreateScheduleParams::Timezone, kOmitEmpty),
             Field("command", &CreateScheduleParams::Command),
             Field("timeout_seconds", &CreateScheduleParams::TimeoutSeconds, kOmitEmpty),
             Field("overrun", &CreateScheduleParams::Overrun, kOmitEmpty));
};

// The body of UpdateSchedule (PATCH .../schedules/{name}): only the keys
// given are sent, and only those change.
struct UpdateScheduleParams {
  std::optional<bool> Enabled{};
  std::optional<std::string> Schedule{};
  std::optional<std::string> Timezone{};
  std::optional<List<std::string>> Command{};
  std::optional<int64_t> TimeoutSeconds{};
  std::optional<std::string> Overrun{};
  static constexpr auto kFields = Fields(Field("enabled", &UpdateScheduleParams::Enabled, kOmitAbsent),
                                         Field("schedule", &UpdateScheduleParams::Schedule, kOmitAbsent),
                                         Field("timezone", &UpdateScheduleParams::Timezone, kOmitAbsent),
                                         Field("command", &UpdateScheduleParams::Command, kOmitAbsent),
                                         Field("timeout_seconds", &UpdateScheduleParams::TimeoutSeconds, kOmitAbsent),
                                         Field("overrun", &UpdateScheduleParams::Overrun, kOmitAbsent));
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
  static constexpr auto kFields =
      Fields(Field("name", &Process::Name), Field("command", &Process::Command),
             Field("replicas", &Process::Replicas), Field("cpu_millicores", &Process::CPUMillicores),
             Field("memory_mib", &Process::MemoryMiB), Field("web", &Process::Web));
};

// The body of SetProcess.
struct SetProcessParams {
  List<std::string> Command{};
  std::optional<int64_t> Replicas{};
  std::optional<int64_t> CPUMillicores{};
  std::optional<int64_t> MemoryMiB{};
  static constexpr auto kFields = Fields(Field("command", &SetProcessParams::Command, kOmitEmpty),
                                         Field("replicas", &SetProcessParams::Replicas, kOmitAbsent),
                                         Field("cpu_millicores", &SetProcessParams::CPUMillicores, kOmitAbsent),
                                         Field("memory_mib", &SetProcessParams::MemoryMiB, kOmitAbsent));
};

// The body of Scale (POST .../scale): a replica count per process type.
struct ScaleParams {
  std::map<std::string, int64_t> Replicas{};
  static constexpr auto kFields = Fields(Field("replicas", &ScaleParams::Replicas));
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
  static constexpr auto kFields =
      Fields(Field("name", &Container::Name), Field("role", &Container::Role),
             Field("image", &Container::Image, kOmitEmpty), Field("command", &Container::Command),
             Field("env", &Container::Env, kOmitEmpty), Field("cpu_millicores", &Container::CPUMillicores),
             Field("memory_mib", &Container::MemoryMiB), Field("position", &Container::Position));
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
  static constexpr auto kFields =
      Fields(Field("role", &SetContainerParams::Role), Field("command", &SetContainerParams::Command),
             Field("image", &SetContainerParams::Image, kOmitEmpty),
             Field("env", &SetContainerParams::Env, kOmitEmpty),
             Field("cpu_millicores", &SetContainerParams::CPUMillicores, kOmitAbsent),
             Field("memory_mib", &SetContainerParams::MemoryMiB, kOmitAbsent),
             Field("position", &SetContainerParams::Position, kOmitAbsent));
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
  static constexpr auto kFields =
      Fields(Field("mode", &Scaling::Mode), Field("min_replicas", &Scaling::MinReplicas, kOmitAbsent),
             Field("max_replicas", &Scaling::MaxReplicas, kOmitAbsent), Field("size", &Scaling::Size, kOmitEmpty),
             Field("min_size", &Scaling::MinSize, kOmitEmpty), Field("max_size", &Scaling::MaxSize, kOmitEmpty),
             Field("replicas", &Scaling::Replicas), Field("cpu_millicores", &Scaling::CPUMillicores),
             Field("memory_mib", &Scaling::MemoryMiB), Field("capacity", &Scaling::Capacity, kOmitEmpty),
             Field("target_percent", &Scaling::TargetPercent, kOmitEmpty),
             Field("lead_seconds", &Scaling::LeadSeconds, kOmitEmpty),
             Field("scaled_at", &Scaling::ScaledAt, kOmitAbsent),
             Field("resized_at", &Scaling::ResizedAt, kOmitAbsent));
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
  static constexpr auto kFields = Fields(Field("mode", &SetScalingParams::Mode),
                                         Field("min_replicas", &SetScalingParams::MinReplicas, kOmitAbsent),
                                         Field("max_replicas", &SetScalingParams::MaxReplicas, kOmitAbsent),
                                         Field("min_size", &SetScalingParams::MinSize, kOmitAbsent),
                                         Field("max_size", &SetScalingParams::MaxSize, kOmitAbsent),
                                         Field("size", &SetScalingParams::Size, kOmitAbsent),
                                         Field("target_percent", &SetScalingParams::TargetPercent, kOmitAbsent),
                                         Field("lead_seconds", &SetScalingParams::LeadSeconds, kOmitAbsent));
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
  static constexpr auto kFields =
      Fields(Field("created_at", &ScalingEvent::CreatedAt), Field("move", &ScalingEvent::Move),
             Field("from_size", &ScalingEvent::FromSize), Field("to_size", &ScalingEvent::ToSize),
             Field("from_replicas", &ScalingEvent::FromReplicas), Field("to_replicas", &ScalingEvent::ToReplicas),
             Field("demand", &ScalingEvent::Demand), Field("capacity", &ScalingEvent::Capacity),
             Field("disruptive", &ScalingEvent::Disruptive), Field("reason", &ScalingEvent::Reason));
};

// One rung of the installation's size ladder.
struct Size {
  std::string Name{};
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t Concurrency = 0;
  static constexpr auto kFields =
      Fields(Field("name", &Size::Name), Field("cpu_millicores", &Size::CPUMillicores),
             Field("memory_mib", &Size::MemoryMiB), Field("concurrency", &Size::Concurrency));
};

// The answer of ScalingEvents: {"events": [...]}.
struct ScalingEventsResponse {
  List<ScalingEvent> Events{};
  static constexpr auto kFields = Fields(Field("events", &ScalingEventsResponse::Events));
};

// The answer of Sizes: {"sizes": [...]}.
struct SizesResponse {
  List<wire::Size> Sizes{};
  static constexpr auto kFields = Fields(Field("sizes", &SizesResponse::Sizes));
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
  static constexpr auto kFields =
      Fields(Field("id", &Build::ID), Field("status", &Build::Status), Field("git_repo_url", &Build::GitRepoURL),
             Field("git_ref", &Build::GitRef), Field("git_commit", &Build::GitCommit),
             Field("image_digest", &Build::ImageDigest), Field("error", &Build::Error),
             Field("created_at", &Build::CreatedAt), Field("finished_at", &Build::FinishedAt));

  // The status is exactly "succeeded", "failed" or "cancelled".
  bool Terminal() const { return isFinalStatus(Status); }
};

// The body of Build (POST .../builds).
struct BuildParams {
  std::string GitRepoURL{};
  std::string GitRef{};
  static constexpr auto kFields =
      Fields(Field("git_repo_url", &BuildParams::GitRepoURL), Field("git_ref", &BuildParams::GitRef));
};

// One release of an app.
struct Deployment {
  std::string ID{};     // the DEPLOYMENT word of rollback
  int64_t Version = 0;  // shown as "v" and the number
  std::string ImageDigest{};
  std::string Status{};
  std::string Error{};
  support::Time CreatedAt{};
  static constexpr auto kFields =
      Fields(Field("id", &Deployment::ID), Field("version", &Deployment::Version),
             Field("image_digest", &Deployment::ImageDigest), Field("status", &Deployment::Status),
             Field("error", &Deployment::Error), Field("created_at", &Deployment::CreatedAt));
};

// The body of Deploy (POST .../deployments): an image or a build, one of
// the two; only the one given is sent.
struct DeployParams {
  std::optional<std::string> Image{};
  std::optional<std::string> BuildID{};
  static constexpr auto kFields = Fields(Field("image", &DeployParams::Image, kOmitAbsent),
                                         Field("build_id", &DeployParams::BuildID, kOmitAbsent));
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
  static constexpr auto kFields =
      Fields(Field("provider", &Source::Provider), Field("repo_url", &Source::RepoURL),
             Field("branch", &Source::Branch), Field("auto_deploy", &Source::AutoDeploy),
             Field("webhook_url", &Source::WebhookURL), Field("last_delivery_at", &Source::LastDelivery),
             Field("last_event", &Source::LastEvent));
};

// The body of ConnectSource.
struct ConnectSourceParams {
  std::string Provider{};
  std::string RepoURL{};
  std::string Branch{};  // omitted leaves the choice to the server
  std::optional<bool> AutoDeploy{};
  static constexpr auto kFields =
      Fields(Field("provider", &ConnectSourceParams::Provider), Field("repo_url", &ConnectSourceParams::RepoURL),
             Field("branch", &ConnectSourceParams::Branch, kOmitEmpty),
             Field("auto_deploy", &ConnectSourceParams::AutoDeploy, kOmitAbsent));
};

// The answer of ConnectSource.
struct ConnectedSource {
  wire::Source Source{};
  std::string Secret{};  // the webhook secret, shown once
  std::string Setup{};
  static constexpr auto kFields =
      Fields(Field("source", &ConnectedSource::Source), Field("secret", &ConnectedSource::Secret),
             Field("setup", &ConnectedSource::Setup));
};

// ---- Catalog ----

// A one-click template of the catalog.
struct Template {
  std::string Slug{};  // the TEMPLATE word of install
  std::string Name{};
  std::string Description{};
  std::string Image{};
  static constexpr auto kFields =
      Fields(Field("slug", &Template::Slug), Field("name", &Template::Name),
             Field("description", &Template::Description), Field("image", &Template::Image));
};

// The body of InstallTemplate (POST .../templates/{template}/install).
struct InstallTemplateParams {
  std::string Slug{};
  std::map<std::string, std::string> Values{};  // only with at least one entry
  static constexpr auto kFields = Fields(Field("slug", &InstallTemplateParams::Slug),
                                         Field("values", &InstallTemplateParams::Values, kOmitEmpty));
};

// One app created by an install.
struct InstalledService {
  wire::App App{};
  bool Exposed = false;  // reachable at its hostname
  bool Deployed = false;
  bool Building = false;  // the app starts when the build succeeds
  static constexpr auto kFields =
      Fields(Field("app", &InstalledService::App), Field("exposed", &InstalledService::Exposed),
             Field("deployed", &InstalledService::Deployed), Field("building", &InstalledService::Building));
};

// The answer of InstallTemplate.
struct Installed {
  List<InstalledService> Services{};
  std::string Instructions{};  // printed when not empty
  static constexpr auto kFields =
      Fields(Field("services", &Installed::Services), Field("instructions", &Installed::Instructions));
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
  static constexpr auto kFields =
      Fields(Field("id", &VPNDevice::ID), Field("name", &VPNDevice::Name), Field("address", &VPNDevice::Address),
             Field("public_key", &VPNDevice::PublicKey), Field("added_by", &VPNDevice::AddedBy),
             Field("created_at", &VPNDevice::CreatedAt),
             Field("last_handshake_at", &VPNDevice::LastHandshakeAt, kOmitAbsent));
};

// An organisation's team VPN.
struct VPN {
  bool Enabled = false;
  std::string Endpoint{};
  std::string ServerAddress{};
  List<VPNDevice> Devices{};
  static constexpr auto kFields =
      Fields(Field("enabled", &VPN::Enabled), Field("endpoint", &VPN::Endpoint),
             Field("server_address", &VPN::ServerAddress), Field("devices", &VPN::Devices));
};

// The body of AddVPNDevice (POST .../vpn/devices).
struct AddVPNDeviceParams {
  std::string Name{};
  static constexpr auto kFields = Fields(Field("name", &AddVPNDeviceParams::Name));
};

// The answer of AddVPNDevice.
struct AddedVPNDevice {
  VPNDevice Device{};
  std::string Config{};  // the device's WireGuard configuration
  static constexpr auto kFields =
      Fields(Field("device", &AddedVPNDevice::Device), Field("config", &AddedVPNDevice::Config));
};

}  // namespace wire
