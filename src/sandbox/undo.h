// Putting a change back: before a request changes the state, the server
// keeps the part of it that the request's route may touch (an app, an
// organisation's VPN, the accounts...), and restores that part when the
// handler fails or the change cannot be saved. Only that part is copied, so
// a change costs what it touches, not the whole state.
//
//   Undo undo = Undo::Take(Touches::kApp, state, {"acme", "web"});
//   ... the handler changes the app web of acme; saving it fails ...
//   std::move(undo).Restore(state);   // web is as it was
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sandbox/state.h"

namespace sandbox {

// What a route may change; the route's variable path segments say where.
enum class Touches {
  kNothing,     // reads only
  kAccounts,    // accounts and sessions
  kApp,         // the app params[1] of the organisation params[0]
  kAppsAdded,   // new apps at the end of the organisation params[0]'s list
  kAppRemoved,  // the app params[1] of params[0], which may go, and the approvals
  kApproval,    // the approval params[0], which goes, and the app it deletes
  kHookApp,     // the app whose id is params[1], wherever it is
  kVPN,         // the VPN of the organisation params[0]
  kNodes,       // enrolment tokens and nodes
};

class Undo {
 public:
  // Keeps what `touches` names of `state`. Parts that are not there (no such
  // app) are not kept: the request changes nothing there.
  static Undo Take(Touches touches, const State& state, const std::vector<std::string>& params);
  // Puts what was kept back into `state`.
  void Restore(State& state) &&;

 private:
  std::optional<List<Account>> accounts_;
  std::optional<List<Session>> sessions_;
  std::optional<List<EnrollToken>> tokens_;
  std::optional<List<Node>> nodes_;
  std::optional<List<Approval>> approvals_;
  std::string org_;  // the organisation of the parts below
  std::optional<VPNServer> vpn_;
  std::optional<size_t> app_count_;  // the length of its app list
  std::optional<AppRecord> app_;     // one app as it was
  size_t app_index_ = 0;             // and its place, should it go
};

}  // namespace sandbox
