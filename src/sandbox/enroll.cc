// The control plane's enrolment endpoint: a host trades a one-time token
// for its identifiers.
#include "wire/enroll.h"

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/encoding.h"
#include "support/text.h"

namespace sandbox {
namespace {

// Registers a host as a Node of the organization its token belongs to. enroll validates the
// request, then the token, then finds the organization, and fills in a Node that is new or copied
// from the host's earlier one. The shared state is changed only at the end, once nothing more can
// fail.
bool key44(const std::string& text) {
  auto raw = support::Base64Decode(text);
  // 32 bytes encode to 44 characters with one "=" of padding. Both sizes are checked because 44
  // characters can also hold 31 or 33 bytes.
  return text.size() == 44 && raw && raw->size() == 32;
}

}  // namespace

Result<Reply> enroll(Call& c) {
  auto req = TRY(c.Body<wire::EnrollRequest>());
  Checks checks;
  checks.Require(!req.Token.empty(), "token");
  checks.Require(!req.Name.empty(), "name");
  checks.Require(!req.Address.empty(), "address");
  checks.Expect(req.CPUMillicores > 0, "cpu_millicores", "must be positive");
  checks.Expect(req.MemoryMiB > 0, "memory_mib", "must be positive");
  checks.Expect(req.StorageGiB >= 0, "storage_gib", "must not be negative");
  checks.Expect(req.MaxWorkloads >= 0, "max_workloads", "must not be negative");
  checks.Expect(key44(req.IdentityFingerprint), "identity_fingerprint", "must be 32 bytes in base64");
  checks.Expect(key44(req.DeliveryPublicKey), "delivery_public_key", "must be 32 bytes in base64");
  TRY(checks.Done());

  EnrollToken* token = nullptr;
  for (EnrollToken& t : c.state.EnrollTokens) {
    if (SameSecret(t.Token, req.Token)) token = &t;
  }
  if (token == nullptr) return Fail(401, "invalid_token", "this enrollment token is not known here");
  if (token->Used) return Fail(401, "token_used", "this enrollment token has been used already");
  // A token whose expiry equals the request's time counts as expired.
  if (MillisBetween(c.now, token->ExpiresAt) <= 0)
    return Fail(401, "token_expired", "this enrollment token has expired");
  const OrgRecord* org = nullptr;
  for (const OrgRecord& o : c.state.Orgs) {
    if (o.Org.Slug == token->Org) org = &o;
  }
  if (org == nullptr) return Fail(401, "invalid_token", "the organization of this enrollment token is gone");

  // A host that enrols again with the same identity keeps its node.
  Node* node = nullptr;
  for (Node& n : c.state.Nodes) {
    // Both must match: the same identity enrolling into another organization gets a node of its
    // own there.
    if (n.Fingerprint == req.IdentityFingerprint && n.Org == org->Org.Slug) node = &n;
  }
  // Work goes on in a copy, so an error below leaves the stored node unchanged.
  Node n = node ? *node : Node{};
  if (!node) n.ID = TRY(NewUUID());
  n.Name = req.Name;
  n.Address = req.Address;
  n.Org = org->Org.Slug;
  n.CPUMillicores = req.CPUMillicores;
  n.MemoryMiB = req.MemoryMiB;
  n.StorageGiB = req.StorageGiB;
  // Zero means no limit was given and becomes 100.
  n.MaxWorkloads = req.MaxWorkloads > 0 ? req.MaxWorkloads : 100;
  n.Fingerprint = req.IdentityFingerprint;
  n.DeliveryPublicKey = req.DeliveryPublicKey;
  n.Provider = req.Provider;
  // Renewed on every enrolment, even when the node keeps its ID.
  n.LeaseID = TRY(NewUUID());
  n.EnrolledAt = c.now;

  wire::EnrollResponse out{.NodeID = TRY(wire::UUID::Parse(n.ID)),
                           .NodeName = n.Name,
                           .OrgID = TRY(wire::UUID::Parse(org->ID)),
                           .LeaseID = TRY(wire::UUID::Parse(n.LeaseID)),
                           .NodeAPIURL = "",
                           .NodeAPIFingerprint = ""};
  // Spent only after the last step that can fail, so a host can retry with the same token after an
  // error.
  token->Used = true;
  if (node) {
    *node = n;
  } else {
    c.state.Nodes.push_back(n);
  }
  return Answer(out, 201);
}

}  // namespace sandbox
