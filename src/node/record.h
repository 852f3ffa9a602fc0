// The node record: node.json in the state directory, which tells the host
// agent which node it is, who owns it and where the control plane is.
//
//   TRY(nodeagent::WriteRecord("/var/lib/tarvolin/node", record));
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace nodeagent {

// Every value is text; identifiers in canonical UUID form.
struct Record {
  std::string NodeID;
  std::string NodeName;
  std::string OrgID;
  std::string LeaseID;
  std::string APIURL;              // without trailing "/"
  std::string NodeAPIURL;          // without trailing "/"; left out when empty
  std::string NodeAPIFingerprint;  // left out when empty
  std::string AttachedAt;          // UTC, RFC 3339, whole seconds: 2024-03-01T14:05:09Z
  static constexpr auto kFields = support::json::Fields(
      support::json::Field("node_id", &Record::NodeID), support::json::Field("node_name", &Record::NodeName),
      support::json::Field("org_id", &Record::OrgID), support::json::Field("lease_id", &Record::LeaseID),
      support::json::Field("api_url", &Record::APIURL),
      support::json::Field("node_api_url", &Record::NodeAPIURL, support::json::kOmitEmpty),
      support::json::Field("node_api_fingerprint", &Record::NodeAPIFingerprint, support::json::kOmitEmpty),
      support::json::Field("attached_at", &Record::AttachedAt));
};

// Writes the record as indented JSON plus one line break to dir/node.json,
// mode 0600, replacing any earlier one atomically through a temporary
// ".node.json-*" file (writeStateFile), and creating the directory (mode
// 0700) when missing.
support::Result<void> WriteRecord(const std::string& dir, const Record& record);

}  // namespace nodeagent
