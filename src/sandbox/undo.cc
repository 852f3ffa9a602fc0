/*
 * Copies the part of the state a request may change and later moves it back. Take fills only the
 * optional members its case needs, and Restore acts only on those filled, so the two must agree on
 * each member. Apps and the VPN hang on org_, the slug by which Restore finds the organisation
 * again. Take has to run before the change, and Restore at most once, since it empties the copies.
 */
#include "sandbox/undo.h"

#include <algorithm>

namespace sandbox {

namespace {

// The pointer goes into s.Orgs and holds only while that list is unchanged.
const OrgRecord* findOrg(const State& s, const std::string& slug) {
  for (const OrgRecord& o : s.Orgs) {
    if (o.Org.Slug == slug) return &o;
  }
  return nullptr;
}

}  // namespace

Undo Undo::Take(Touches touches, const State& state, const std::vector<std::string>& params) {
  Undo u;
  // Keeps the app of `org` that `is` picks, with its place.
  auto keepApp = [&](const OrgRecord& org, auto is) {
    for (size_t i = 0; i < org.Apps.size(); i++) {
      if (!is(org.Apps[i])) continue;
      // Set only on a match: with no such app org_ stays empty, and Restore leaves the
      // organisations alone.
      u.org_ = org.Org.Slug;
      u.app_ = org.Apps[i];
      u.app_index_ = i;
    }
  };
  auto bySlug = [&](const AppRecord& a) { return a.App.Slug == params.at(1); };
  switch (touches) {
    case Touches::kNothing: break;
    case Touches::kAccounts:
      u.accounts_ = state.Accounts;
      u.sessions_ = state.Sessions;
      break;
    // Removing an app may change approvals too, so they are kept before the app itself is.
    case Touches::kAppRemoved: u.approvals_ = state.Approvals; [[fallthrough]];
    case Touches::kApp:
      if (const OrgRecord* org = findOrg(state, params.at(0))) keepApp(*org, bySlug);
      break;
    case Touches::kAppsAdded:
      if (const OrgRecord* org = findOrg(state, params.at(0))) {
        u.org_ = org->Org.Slug;
        // The length is enough, as new apps go to the end and those before them stay unchanged.
        u.app_count_ = org->Apps.size();
      }
      break;
    case Touches::kApproval:
      u.approvals_ = state.Approvals;
      for (const Approval& a : state.Approvals) {
        // The approval names its app by ID, not by slug, hence the separate test below.
        const OrgRecord* org = a.ID == params.at(0) ? findOrg(state, a.Org) : nullptr;
        if (org) keepApp(*org, [&](const AppRecord& x) { return x.App.ID == a.AppID; });
      }
      break;
    case Touches::kHookApp:
      for (const OrgRecord& org : state.Orgs)
        keepApp(org, [&](const AppRecord& x) { return x.App.ID == params.at(1); });
      break;
    case Touches::kVPN:
      if (const OrgRecord* org = findOrg(state, params.at(0))) {
        u.org_ = org->Org.Slug;
        u.vpn_ = org->VPN;
      }
      break;
    case Touches::kNodes:
      u.tokens_ = state.EnrollTokens;
      u.nodes_ = state.Nodes;
      break;
  }
  return u;
}

void Undo::Restore(State& state) && {
  // An unset optional means not kept, while a kept empty list does empty the state's list again.
  if (accounts_) state.Accounts = std::move(*accounts_);
  if (sessions_) state.Sessions = std::move(*sessions_);
  if (tokens_) state.EnrollTokens = std::move(*tokens_);
  if (nodes_) state.Nodes = std::move(*nodes_);
  if (approvals_) state.Approvals = std::move(*approvals_);
  auto org =
      std::find_if(state.Orgs.begin(), state.Orgs.end(), [&](const OrgRecord& o) { return o.Org.Slug == org_; });
  if (org_.empty() || org == state.Orgs.end()) return;
  if (vpn_) org->VPN = std::move(*vpn_);
  // With 3 apps kept and 5 now, the last two are erased.
  if (app_count_ && org->Apps.size() > *app_count_) {
    org->Apps.erase(org->Apps.begin() + static_cast<ptrdiff_t>(*app_count_), org->Apps.end());
  }
  if (app_) {
    // Matching by ID finds the app even if the handler changed its slug.
    auto at = std::find_if(org->Apps.begin(), org->Apps.end(),
                           [&](const AppRecord& a) { return a.App.ID == app_->App.ID; });
    if (at != org->Apps.end()) {
      *at = std::move(*app_);
    } else {
      // The old place is capped at the list's length: an app kept from place 4 goes to the end of
      // a list that now holds 2.
      org->Apps.insert(org->Apps.begin() + static_cast<ptrdiff_t>(std::min(app_index_, org->Apps.size())),
                       std::move(*app_));
    }
  }
}

}  // namespace sandbox
