// Everything the sandbox remembers: accounts and their sessions,
// organisations with their apps, team VPNs, enrolment tokens and enrolled
// nodes. The API's own records (client/records.h) are stored as they are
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

#include "client/records.h"
#include "support/json.h"
#include "support/time.h"

namespace sandbox {

using support::json::List;

// A person who can sign in. The sandbox keeps demo passwords as they are.
struct Account {
  client::User User{};
  std::string Password{};
  std::string TOTPSecret{};         // base32, while TOTPEnabled
  bool TOTPEnabled = false;
  bool TOTPRequired = false;        // the installation insists on a second factor
  std::string PendingTOTPSecret{};  // issued by setup, active once confirmed
  List<std::string> RecoveryCodes{};
};

// A bearer token and whose it is. Signing out removes it.
struct Session {
  std::string Token{};
  std::string UserID{};
  support::Time ExpiresAt{};
};

struct Member {
  std::string UserID{};
  std::string Role{};  // "owner" or "member"
};

struct EnvVar {
  std::string Value{};
  bool Secret = false;
};

// A task, and how the sandbox has decided it goes: nothing is executed, the
// run is played out over time and ends as decided when it started.
struct TaskRun {
  client::Task Task{};
  int64_t RunMillis = 0;       // time spent "running"
  std::string FinalStatus{};   // "succeeded" or "failed"
  std::optional<int64_t> FinalExitCode{};
  std::string FinalError{};
  std::string Output{};
  std::string ScheduleName{};  // the schedule that started it, if any
};

// The team VPN of an organisation, with the server's own key pair.
struct VPNServer {
  bool Enabled = false;
  std::string Endpoint{};
  std::string ServerAddress{};  // "10.77.0.1/24"
  std::string PrivateKey{};
  std::string PublicKey{};
  int64_t NextHost = 2;         // last byte of the next device address
  List<client::VPNDevice> Devices{};
};

struct AppRecord {
  client::App App{};                  // served with its state settled as time passes
  support::Time StateChangedAt{};     // when the desired state last changed
  std::string Transition{};           // the observed state until it settles ("starting")
  client::HTTPOptions HTTP{};
  std::map<std::string, EnvVar> Env{};
  List<std::string> ReleaseCommand{};
  List<TaskRun> Tasks{};              // newest first
  List<client::Schedule> Schedules{};
  List<client::Process> Processes{};
  List<client::Container> Containers{};
  client::Scaling Scaling{};          // the policy; the shape is filled when served
  List<client::ScalingEvent> Events{};  // newest first
  std::optional<client::Source> Source{};
  List<client::Build> Builds{};       // newest first
  List<client::Deployment> Deployments{};  // newest first
  std::string ReleaseTaskID{};        // the release task a pending deployment waits for
  int64_t UsageReadings = 0;
  support::Time LastReadingAt{};
};

struct OrgRecord {
  client::Org Org{};     // Role is filled for the reader when served
  std::string ID{};      // UUID, named in node enrolments
  List<Member> Members{};
  List<AppRecord> Apps{};  // in order of creation
  VPNServer VPN{};
};

// A one-time token that lets a host enrol with an organisation.
struct EnrollToken {
  std::string Token{};
  std::string Org{};
  bool Used = false;
  support::Time ExpiresAt{};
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
};

struct State {
  List<Account> Accounts{};
  List<Session> Sessions{};
  List<OrgRecord> Orgs{};
  List<EnrollToken> EnrollTokens{};
  List<Node> Nodes{};
};

// ---- Fixed facts of the installation ----

// The size ladder, smallest rung first.
const List<client::Size>& SizeLadder();
// The templates of the catalog.
const List<client::Template>& Templates();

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

// Reads a state file written by Encode(state, 2).
support::Result<State> DecodeState(std::string_view text);

}  // namespace sandbox

namespace support::json {

template <>
inline constexpr auto kFields<sandbox::Account> =
    Fields(Field("user", &sandbox::Account::User), Field("password", &sandbox::Account::Password),
           Field("totp_secret", &sandbox::Account::TOTPSecret, kOmitEmpty),
           Field("totp_enabled", &sandbox::Account::TOTPEnabled),
           Field("totp_required", &sandbox::Account::TOTPRequired),
           Field("pending_totp_secret", &sandbox::Account::PendingTOTPSecret, kOmitEmpty),
           Field("recovery_codes", &sandbox::Account::RecoveryCodes, kOmitEmpty));

template <>
inline constexpr auto kFields<sandbox::Session> =
    Fields(Field("token", &sandbox::Session::Token), Field("user_id", &sandbox::Session::UserID),
           Field("expires_at", &sandbox::Session::ExpiresAt));

template <>
inline constexpr auto kFields<sandbox::Member> =
    Fields(Field("user_id", &sandbox::Member::UserID), Field("role", &sandbox::Member::Role));

template <>
inline constexpr auto kFields<sandbox::EnvVar> =
    Fields(Field("value", &sandbox::EnvVar::Value), Field("secret", &sandbox::EnvVar::Secret));

template <>
inline constexpr auto kFields<sandbox::TaskRun> =
    Fields(Field("task", &sandbox::TaskRun::Task), Field("run_millis", &sandbox::TaskRun::RunMillis),
           Field("final_status", &sandbox::TaskRun::FinalStatus),
           Field("final_exit_code", &sandbox::TaskRun::FinalExitCode),
           Field("final_error", &sandbox::TaskRun::FinalError), Field("output", &sandbox::TaskRun::Output),
           Field("schedule_name", &sandbox::TaskRun::ScheduleName, kOmitEmpty));

template <>
inline constexpr auto kFields<sandbox::VPNServer> =
    Fields(Field("enabled", &sandbox::VPNServer::Enabled), Field("endpoint", &sandbox::VPNServer::Endpoint),
           Field("server_address", &sandbox::VPNServer::ServerAddress),
           Field("private_key", &sandbox::VPNServer::PrivateKey),
           Field("public_key", &sandbox::VPNServer::PublicKey), Field("next_host", &sandbox::VPNServer::NextHost),
           Field("devices", &sandbox::VPNServer::Devices));

template <>
inline constexpr auto kFields<sandbox::AppRecord> =
    Fields(Field("app", &sandbox::AppRecord::App), Field("state_changed_at", &sandbox::AppRecord::StateChangedAt),
           Field("transition", &sandbox::AppRecord::Transition), Field("http", &sandbox::AppRecord::HTTP),
           Field("env", &sandbox::AppRecord::Env), Field("release_command", &sandbox::AppRecord::ReleaseCommand),
           Field("tasks", &sandbox::AppRecord::Tasks), Field("schedules", &sandbox::AppRecord::Schedules),
           Field("processes", &sandbox::AppRecord::Processes),
           Field("containers", &sandbox::AppRecord::Containers), Field("scaling", &sandbox::AppRecord::Scaling),
           Field("events", &sandbox::AppRecord::Events), Field("source", &sandbox::AppRecord::Source),
           Field("builds", &sandbox::AppRecord::Builds), Field("deployments", &sandbox::AppRecord::Deployments),
           Field("release_task_id", &sandbox::AppRecord::ReleaseTaskID, kOmitEmpty),
           Field("usage_readings", &sandbox::AppRecord::UsageReadings),
           Field("last_reading_at", &sandbox::AppRecord::LastReadingAt));

template <>
inline constexpr auto kFields<sandbox::OrgRecord> =
    Fields(Field("org", &sandbox::OrgRecord::Org), Field("id", &sandbox::OrgRecord::ID),
           Field("members", &sandbox::OrgRecord::Members), Field("apps", &sandbox::OrgRecord::Apps),
           Field("vpn", &sandbox::OrgRecord::VPN));

template <>
inline constexpr auto kFields<sandbox::EnrollToken> =
    Fields(Field("token", &sandbox::EnrollToken::Token), Field("org", &sandbox::EnrollToken::Org),
           Field("used", &sandbox::EnrollToken::Used), Field("expires_at", &sandbox::EnrollToken::ExpiresAt));

template <>
inline constexpr auto kFields<sandbox::Node> =
    Fields(Field("id", &sandbox::Node::ID), Field("name", &sandbox::Node::Name),
           Field("address", &sandbox::Node::Address), Field("org", &sandbox::Node::Org),
           Field("cpu_millicores", &sandbox::Node::CPUMillicores), Field("memory_mib", &sandbox::Node::MemoryMiB),
           Field("storage_gib", &sandbox::Node::StorageGiB), Field("max_workloads", &sandbox::Node::MaxWorkloads),
           Field("fingerprint", &sandbox::Node::Fingerprint),
           Field("delivery_public_key", &sandbox::Node::DeliveryPublicKey),
           Field("provider", &sandbox::Node::Provider, kOmitEmpty), Field("lease_id", &sandbox::Node::LeaseID),
           Field("enrolled_at", &sandbox::Node::EnrolledAt));

template <>
inline constexpr auto kFields<sandbox::State> =
    Fields(Field("accounts", &sandbox::State::Accounts), Field("sessions", &sandbox::State::Sessions),
           Field("orgs", &sandbox::State::Orgs), Field("enroll_tokens", &sandbox::State::EnrollTokens),
           Field("nodes", &sandbox::State::Nodes));

}  // namespace support::json
