// The request bodies that are a plain object of a few keys. The client
// keeps its descriptions of them private to its operations; these read the
// same keys. Bodies that are API records (CreateAppParams and the like) are
// read through the client's own descriptions in client/records.h.
//
// A key the sandbox must tell apart from an empty value is optional here:
// {"value": ""} sets an empty value, {} is a missing field.
//
//   auto body = TRY(c.Body<sandbox::envBody>());
//   if (!body.Value) ...  // "value" is required
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/json.h"

namespace sandbox {

using support::json::List;

// POST /v1/auth/login
struct loginBody {
  std::string Email;
  std::string Password;
  std::optional<std::string> Code;
};

// POST /v1/me/totp/confirm
struct codeBody {
  std::optional<std::string> Code;
};

// DELETE /v1/me/totp
struct disableTOTPBody {
  std::optional<std::string> Password;
  std::optional<std::string> Code;
};

// PUT .../http-options
struct accessBody {
  std::string Access;
};

// PUT .../env/{name}
struct envBody {
  std::optional<std::string> Value;
  bool IsSecret = false;
};

// POST .../tasks
struct runTaskBody {
  List<std::string> Command;
  std::optional<int64_t> TimeoutSeconds;
};

// PUT .../release-command; [] clears it, a missing key is refused.
struct commandBody {
  List<std::string> Command;
};

// PATCH .../schedules/{name}: every key may be left out.
struct scheduleChanges {
  std::optional<bool> Enabled;
  std::optional<std::string> Schedule;
  std::optional<std::string> Timezone;
  std::optional<List<std::string>> Command;
  std::optional<int64_t> TimeoutSeconds;
  std::optional<std::string> Overrun;
};

// POST .../scale
struct scaleBody {
  std::map<std::string, int64_t> Replicas;
};

// POST .../builds
struct buildBody {
  std::string GitRepoURL;
  std::string GitRef;
};

// POST .../deployments: one of the two.
struct deployBody {
  std::optional<std::string> Image;
  std::optional<std::string> BuildID;
};

// POST /v1/orgs/{org}/templates/{template}/install
struct installBody {
  std::string Slug;
  std::map<std::string, std::string> Values;
};

// POST /v1/orgs/{org}/vpn/devices
struct deviceBody {
  std::string Name;
};

}  // namespace sandbox

namespace support::json {

template <>
inline constexpr auto kFields<sandbox::loginBody> =
    Fields(Field("email", &sandbox::loginBody::Email), Field("password", &sandbox::loginBody::Password),
           Field("code", &sandbox::loginBody::Code));
template <>
inline constexpr auto kFields<sandbox::codeBody> = Fields(Field("code", &sandbox::codeBody::Code));
template <>
inline constexpr auto kFields<sandbox::disableTOTPBody> =
    Fields(Field("password", &sandbox::disableTOTPBody::Password), Field("code", &sandbox::disableTOTPBody::Code));
template <>
inline constexpr auto kFields<sandbox::accessBody> = Fields(Field("access", &sandbox::accessBody::Access));
template <>
inline constexpr auto kFields<sandbox::envBody> =
    Fields(Field("value", &sandbox::envBody::Value), Field("is_secret", &sandbox::envBody::IsSecret));
template <>
inline constexpr auto kFields<sandbox::runTaskBody> =
    Fields(Field("command", &sandbox::runTaskBody::Command),
           Field("timeout_seconds", &sandbox::runTaskBody::TimeoutSeconds));
template <>
inline constexpr auto kFields<sandbox::commandBody> = Fields(Field("command", &sandbox::commandBody::Command));
template <>
inline constexpr auto kFields<sandbox::scheduleChanges> =
    Fields(Field("enabled", &sandbox::scheduleChanges::Enabled),
           Field("schedule", &sandbox::scheduleChanges::Schedule),
           Field("timezone", &sandbox::scheduleChanges::Timezone),
           Field("command", &sandbox::scheduleChanges::Command),
           Field("timeout_seconds", &sandbox::scheduleChanges::TimeoutSeconds),
           Field("overrun", &sandbox::scheduleChanges::Overrun));
template <>
inline constexpr auto kFields<sandbox::scaleBody> = Fields(Field("replicas", &sandbox::scaleBody::Replicas));
template <>
inline constexpr auto kFields<sandbox::buildBody> =
    Fields(Field("git_repo_url", &sandbox::buildBody::GitRepoURL), Field("git_ref", &sandbox::buildBody::GitRef));
template <>
inline constexpr auto kFields<sandbox::deployBody> =
    Fields(Field("image", &sandbox::deployBody::Image), Field("build_id", &sandbox::deployBody::BuildID));
template <>
inline constexpr auto kFields<sandbox::installBody> =
    Fields(Field("slug", &sandbox::installBody::Slug), Field("values", &sandbox::installBody::Values));
template <>
inline constexpr auto kFields<sandbox::deviceBody> = Fields(Field("name", &sandbox::deviceBody::Name));

}  // namespace support::json
