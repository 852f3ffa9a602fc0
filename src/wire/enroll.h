// The enrolment exchange with the control plane's /v1/nodes/enroll: what a
// host sends and what an accepted enrolment answers. A refusal comes back in
// the error envelope of records.h.
//
//   wire::EnrollRequest req{.Token = "...", .Name = "web-1", ...};
//   std::string body = TRY(support::json::Encode(req));
#pragma once

#include <cstdint>
#include <string>

#include "support/json.h"
#include "wire/uuid.h"

namespace wire {

using support::json::Field;
using support::json::Fields;
using support::json::kOmitEmpty;

// The body of the enrolment request. Only public material: the identity's
// fingerprint and the delivery public key, never a private key.
struct EnrollRequest {
  std::string Token{};
  std::string Name{};
  std::string Address{};
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t StorageGiB = 0;
  int64_t MaxWorkloads = 0;
  std::string IdentityFingerprint{};  // 44 characters of base64
  std::string DeliveryPublicKey{};    // 32 bytes in base64: 44 characters
  std::string Provider{};             // left out when empty
  static constexpr auto kFields =
      Fields(Field("token", &EnrollRequest::Token), Field("name", &EnrollRequest::Name),
             Field("address", &EnrollRequest::Address), Field("cpu_millicores", &EnrollRequest::CPUMillicores),
             Field("memory_mib", &EnrollRequest::MemoryMiB), Field("storage_gib", &EnrollRequest::StorageGiB),
             Field("max_workloads", &EnrollRequest::MaxWorkloads),
             Field("identity_fingerprint", &EnrollRequest::IdentityFingerprint),
             Field("delivery_public_key", &EnrollRequest::DeliveryPublicKey),
             Field("provider", &EnrollRequest::Provider, kOmitEmpty));
};

// The body of an accepted enrolment. An absent identifier stays all zeros.
struct EnrollResponse {
  UUID NodeID{};
  std::string NodeName{};
  UUID OrgID{};
  UUID LeaseID{};
  std::string NodeAPIURL{};
  std::string NodeAPIFingerprint{};
  static constexpr auto kFields =
      Fields(Field("node_id", &EnrollResponse::NodeID), Field("node_name", &EnrollResponse::NodeName),
             Field("org_id", &EnrollResponse::OrgID), Field("lease_id", &EnrollResponse::LeaseID),
             Field("node_api_url", &EnrollResponse::NodeAPIURL, kOmitEmpty),
             Field("node_api_fingerprint", &EnrollResponse::NodeAPIFingerprint, kOmitEmpty));
};

}  // namespace wire
