// Everything the sandbox remembers: accounts and their sessions,
// organisations with their apps, team VPNs, enrolment tokens and enrolled
// nodes. The API's own records (wire/records.h) are stored as they are
// served, so the state file reads like the answers the client gets; the
// records below add what the server keeps behind them.
//
//   sandbox::State s = TRY(sandbox::DemoState());     // the two demo accounts
//   std::string text = TRY(support::json::Encode(s, 2)); // the --state file
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/time.h"
#include "wire/records.h"

namespace sandbox {

using support::json::Field;
using support::json::Fields;
using support::json::kOmitEmpty;
using support::json::List;

// A person who can sign in. The sandbox keeps demo passwords as they are.
struct Account {
  wire::User User{};
  std::string Password{};
  std::string TOTPSecret{};         // base32, while TOTPEnabled
  bool TOTPEnabled = false;
  bool TOTPRequired = false;        // the installation insists on a second factor
  std::string PendingTOTPSecret{};  // issued by setup, active once confirmed
  List<std::string> RecoveryCodes{};
  int64_t TOTPLastStep = 0;  // the 30-second step of the last code taken: none up to it is taken again
  static constexpr auto kFields =
      Fields(Field("user", &Account::User), Field("password", &Account::Password),
             Field("totp_secret", &Account::TOTPSecret, kOmitEmpty), Field("totp_enabled", &Account::TOTPEnabled),
             Field("totp_required", &Account::TOTPRequired),
             Field("pending_totp_secret", &Account::PendingTOTPSecret, kOmitEmpty),
             Field("recovery_codes", &Account::RecoveryCodes, kOmitEmpty),
             Field("totp_last_step", &Account::TOTPLastStep, kOmitEmpty));
};

// A bearer token and whose it is. Signing out removes it.
struct Session {
  std::string Token{};
  std::string UserID{};
  support::Time ExpiresAt{};
  static constexpr auto kFields = Fields(Field("token", &Session::Token), Field("user_id", &Session::UserID),
                                         Field("expires_at", &Session::ExpiresAt));
};

struct Member {
  std::string UserID{};
  std::string Role{};  // "owner" or "member"
  static constexpr auto kFields = Fields(Field("user_id", &Member::UserID), Field("role", &Member::Role));
};

struct EnvVar {
  std::string Value{};
  bool Secret = false;
  static constexpr auto kFields = Fields(Field("value", &EnvVar::Value), Field("secret", &EnvVar::Secret));
};

// A task, and how the sandbox has decided it goes: nothing is executed, the
// run is played out over time and ends as decided when it started.
struct TaskRun {
  wire::Task Task{};
  int64_t RunMillis = 0;       // time spent "running"
  std::string FinalStatus{};   // "succeeded" or "failed"
  std::optional<int64_t> FinalExitCode{};
  std::string FinalError{};
  std::string Output{};
  std::string ScheduleName{};  // the schedule that started it, if any
  static constexpr auto kFields =
      Fields(Field("task", &TaskRun::Task), Field("run_millis", &TaskRun::RunMillis),
             Field("final_status", &TaskRun::FinalStatus), Field("final_exit_code", &TaskRun::FinalExitCode),
             Field("final_error", &TaskRun::FinalError), Field("output", &TaskRun::Output),
             Field("schedule_name", &TaskRun::ScheduleName, kOmitEmpty));
};

// The team VPN of an organisation, with the server's own key pair. A device
// gets the lowest address of the network that no other device holds.
struct VPNServer {
  bool Enabled = false;
  std::string Endpoint{};
  std::string ServerAddress{};  // "10.77.0.1/24"
  std::string PrivateKey{};
  std::string PublicKey{};
  List<wire::VPNDevice> Devices{};
  static constexpr auto kFields =
      Fields(Field("enabled", &VPNServer::Enabled), Field("endpoint", &VPNServer::Endpoint),
             Field("server_address", &VPNServer::ServerAddress), Field("private_key", &VPNServer::PrivateKey),
             Field("public_key", &VPNServer::PublicKey), Field("devices", &VPNServer::Devices));
};

struct AppRecord {
  wire::App App{};                    // served with its state settled as time passes
  support::Time StateChangedAt{};     // when the desired state last changed
  std::string Transition{};           // the observed state until it settles ("starting")
  wire::HTTPOptions HTTP{};
  std::map<std::string, EnvVar> Env{};
  List<std::string> ReleaseCommand{};
  List<TaskRun> Tasks{};              // newest first
  List<wire::Schedule> Schedules{};
  List<wire::Process> Processes{};
  List<wire::Container> Containers{};
  wire::Scaling Scaling{};            // the policy; the shape is filled when served
  List<wire::ScalingEvent> Events{};  // newest first
  std::optional<wire::Source> Source{};
  std::string WebhookSecret{};        // what deliveries to the webhook URL are signed with
  List<wire::Build> Builds{};            // newest first
  List<wire::Deployment> Deployments{};  // newest first
  std::string ReleaseTaskID{};        // the release task a pending deployment waits for
  int64_t UsageReadings = 0;
  support::Time LastReadingAt{};
  static constexpr auto kFields =
      Fields(Field("app", &AppRecord::App), Field("state_changed_at", &AppRecord::StateChangedAt),
             Field("transition", &AppRecord::Transition), Field("http", &AppRecord::HTTP),
             Field("env", &AppRecord::Env), Field("release_command", &AppRecord::ReleaseCommand),
             Field("tasks", &AppRecord::Tasks), Field("schedules", &AppRecord::Schedules),
             Field("processes", &AppRecord::Processes), Field("containers", &AppRecord::Containers),
             Field("scaling", &AppRecord::Scaling), Field("events", &AppRecord::Events),
             Field("source", &AppRecord::Source), Field("webhook_secret", &AppRecord::WebhookSecret, kOmitEmpty),
             Field("builds", &AppRecord::Builds), Field("deployments", &AppRecord::Deployments),
             Field("release_task_id", &AppRecord::ReleaseTaskID, kOmitEmpty),
             Field("usage_readings", &AppRecord::UsageReadings), Field("last_reading_at", &AppRecord::LastReadingAt));
};

struct OrgRecord {
  wire::Org Org{};       // Role is filled for the reader when served
  std::string ID{};      // UUID, named in node enrolments
  List<Member> Members{};
  List<AppRecord> Apps{};  // in order of creation
  VPNServer VPN{};
  static constexpr auto kFields =
      Fields(Field("org", &OrgRecord::Org), Field("id", &OrgRecord::ID), Field("members", &OrgRecord::Members),
             Field("apps", &OrgRecord::Apps), Field("vpn", &OrgRecord::VPN));
};

// A one-time token that lets a host enrol with an organisation.
struct EnrollToken {
  std::string Token{};
  std::string Org{};
  bool Used = false;
  support::Time ExpiresAt{};
  static constexpr auto kFields =
      Fields(Field("token", &EnrollToken::Token), Field("org", &EnrollToken::Org), Field("used", &EnrollToken::Used),
             Field("expires_at", &EnrollToken::ExpiresAt));
};

// A host that enrolled.
struct Node {
  std::string ID{};
  std::string Name{};
  std::string Address{};
  std::string Org{};
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t StorageGiB = 0;
  int64_t MaxWorkloads = 0;
  std::string Fingerprint{};
  std::string DeliveryPublicKey{};
  std::string Provider{};
  std::string LeaseID{};
  support::Time EnrolledAt{};
  static constexpr auto kFields =
      Fields(Field("id", &Node::ID), Field("name", &Node::Name), Field("address", &Node::Address),
             Field("org", &Node::Org), Field("cpu_millicores", &Node::CPUMillicores),
             Field("memory_mib", &Node::MemoryMiB), Field("storage_gib", &Node::StorageGiB),
             Field("max_workloads", &Node::MaxWorkloads), Field("fingerprint", &Node::Fingerprint),
             Field("delivery_public_key", &Node::DeliveryPublicKey), Field("provider", &Node::Provider, kOmitEmpty),
             Field("lease_id", &Node::LeaseID), Field("enrolled_at", &Node::EnrolledAt));
};

// A change that waits for an owner of the organisation: the deletion of an
// app whose slug starts with "prod". One per app; accepting it carries the
// change out.
struct Approval {
  std::string ID{};  // "apr_..."
  std::string Org{};
  std::string AppID{};
  std::string Summary{};
  std::string RequestedBy{};  // user id
  support::Time CreatedAt{};
  static constexpr auto kFields =
      Fields(Field("id", &Approval::ID), Field("org", &Approval::Org), Field("app_id", &Approval::AppID),
             Field("summary", &Approval::Summary), Field("requested_by", &Approval::RequestedBy),
             Field("created_at", &Approval::CreatedAt));
};

struct State {
  List<Account> Accounts{};
  List<Session> Sessions{};
  List<OrgRecord> Orgs{};
  List<EnrollToken> EnrollTokens{};
  List<Node> Nodes{};
  List<Approval> Approvals{};
  static constexpr auto kFields =
      Fields(Field("accounts", &State::Accounts), Field("sessions", &State::Sessions), Field("orgs", &State::Orgs),
             Field("enroll_tokens", &State::EnrollTokens), Field("nodes", &State::Nodes),
             Field("approvals", &State::Approvals, kOmitEmpty));
};

// ---- What is kept ----

// Per account, the newest sign-ins; a sign-in beyond them revokes the oldest.
inline constexpr size_t kSessionsPerAccount = 100;
// Per app, the newest finished tasks, builds and releases (the live release
// and unfinished work are always kept), and scaling events.
inline constexpr size_t kKeptTasks = 100;
inline constexpr size_t kKeptBuilds = 50;
inline constexpr size_t kKeptReleases = 50;
inline constexpr size_t kKeptEvents = 100;

// Keeps, of a newest-first list, the `keep` newest entries for which `done`
// holds, and every entry for which it does not.
template <class T, class Done>
void KeepNewest(List<T>& list, size_t keep, Done done) {
  size_t seen = 0;
  std::erase_if(list, [&](const T& x) { return done(x) && ++seen > keep; });
}

// ---- Fixed facts of the installation ----

// The size ladder, smallest rung first.
const List<wire::Size>& SizeLadder();
// The templates of the catalog.
const List<wire::Template>& Templates();

// ---- The demo installation ----

// A demo account as the start-up banner shows it.
struct DemoAccount {
  std::string Email;
  std::string Password;
  std::string TOTPSecret;  // empty for the account without a second factor
};
// The two demo accounts: the first signs in with a password alone, the
// second also needs a code from its secret (and the installation requires
// it, so it cannot be turned off).
std::vector<DemoAccount> DemoAccounts(const State& s);

// A fresh installation: the two demo accounts, the team organisation "acme"
// (both are members, the first as owner; its VPN runs) and a personal
// organisation for each (no VPN).
support::Result<State> DemoState();

// Gives every account that still has its demo password (printed in the
// README for anyone to read) a fresh random one, for a sandbox that other
// machines can reach, and ends its sessions and any second factor still
// waiting to be confirmed. True when any changed.
support::Result<bool> FreshPasswords(State& s);

// Reads a state file written by Encode(state, 2), as it comes from `src`.
support::Result<State> DecodeState(support::json::Source& src);

}  // namespace sandbox
