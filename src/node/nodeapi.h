// The enrolment request and response as they travel to and from the control
// plane's /v1/nodes/enroll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "node/uuid.h"
#include "support/json.h"

namespace nodeapi {

// The body of the enrolment request. Only public material: the identity's
// fingerprint and the delivery public key, never a private key.
struct EnrollRequest {
  std::string Token;
  std::string Name;
  std::string Address;
  int64_t CPUMillicores = 0;
  int64_t MemoryMiB = 0;
  int64_t StorageGiB = 0;
  int64_t MaxWorkloads = 0;
  std::string IdentityFingerprint;  // 44 characters of base64
  std::string DeliveryPublicKey;    // 32 bytes in base64: 44 characters
  std::string Provider;             // left out when empty
};

// The body of an accepted enrolment. An absent identifier stays all zeros.
struct EnrollResponse {
  UUID NodeID;
  std::string NodeName;
  UUID OrgID;
  UUID LeaseID;
  std::string NodeAPIURL;
  std::string NodeAPIFingerprint;
};

}  // namespace nodeapi

template <>
struct support::json::StringForm<nodeapi::UUID> {
  static constexpr const char* kName = "UUID";
  static std::string Format(const nodeapi::UUID& v) { return v.String(); }
  static support::Result<void> Parse(std::string_view text, nodeapi::UUID& out) {
    out = TRY(nodeapi::UUID::Parse(text));
    return {};
  }
};

template <>
inline constexpr auto support::json::kFields<nodeapi::EnrollRequest> = support::json::Fields(
    support::json::Field("token", &nodeapi::EnrollRequest::Token),
    support::json::Field("name", &nodeapi::EnrollRequest::Name),
    support::json::Field("address", &nodeapi::EnrollRequest::Address),
    support::json::Field("cpu_millicores", &nodeapi::EnrollRequest::CPUMillicores),
    support::json::Field("memory_mib", &nodeapi::EnrollRequest::MemoryMiB),
    support::json::Field("storage_gib", &nodeapi::EnrollRequest::StorageGiB),
    support::json::Field("max_workloads", &nodeapi::EnrollRequest::MaxWorkloads),
    support::json::Field("identity_fingerprint", &nodeapi::EnrollRequest::IdentityFingerprint),
    support::json::Field("delivery_public_key", &nodeapi::EnrollRequest::DeliveryPublicKey),
    support::json::Field("provider", &nodeapi::EnrollRequest::Provider, support::json::kOmitEmpty));

template <>
inline constexpr auto support::json::kFields<nodeapi::EnrollResponse> = support::json::Fields(
    support::json::Field("node_id", &nodeapi::EnrollResponse::NodeID),
    support::json::Field("node_name", &nodeapi::EnrollResponse::NodeName),
    support::json::Field("org_id", &nodeapi::EnrollResponse::OrgID),
    support::json::Field("lease_id", &nodeapi::EnrollResponse::LeaseID),
    support::json::Field("node_api_url", &nodeapi::EnrollResponse::NodeAPIURL, support::json::kOmitEmpty),
    support::json::Field("node_api_fingerprint", &nodeapi::EnrollResponse::NodeAPIFingerprint,
                         support::json::kOmitEmpty));
