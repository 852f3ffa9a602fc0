/*
 * Builds the demo installation, replaces its well-known passwords on request, and reads saved
 * state back in. DemoState turns the table of demo people into accounts and organisations, and
 * FreshPasswords later compares accounts with that same table to find passwords that are still the
 * demo ones. DecodeState checks a loaded state and brings old size names up to date by their
 * position in the size ladder. The ladder and the template list are fixed tables, each built on
 * first use and shared by reference.
 */
#include "sandbox/state.h"

#include "sandbox/keys.h"
#include "sandbox/totp.h"

namespace sandbox {

using support::Result;

// The order matters beyond display: renameOldRung pairs old names with these rungs by index, so a
// rung added anywhere but at the end would make old state files load with the wrong sizes.
const List<wire::Size>& SizeLadder() {
  static const List<wire::Size> ladder = {
      {.Name = "xxs", .CPUMillicores = 125, .MemoryMiB = 128, .Concurrency = 10},
      {.Name = "xs", .CPUMillicores = 250, .MemoryMiB = 256, .Concurrency = 25},
      {.Name = "s", .CPUMillicores = 500, .MemoryMiB = 512, .Concurrency = 50},
      {.Name = "m", .CPUMillicores = 1000, .MemoryMiB = 1024, .Concurrency = 100},
      {.Name = "l", .CPUMillicores = 2000, .MemoryMiB = 2048, .Concurrency = 200},
      {.Name = "xl", .CPUMillicores = 4000, .MemoryMiB = 4096, .Concurrency = 400},
  };
  return ladder;
}

const List<wire::Template>& Templates() {
  static const List<wire::Template> templates = {
      {.Slug = "hello",
       .Name = "Hello page",
       .Description = "A one-page web app that says hello",
       .Image = "registry.sandbox.test/samples/hello:1.4"},
      {.Slug = "notes",
       .Name = "Notes with a database",
       .Description = "A small notes app and the PostgreSQL database it keeps its notes in",
       .Image = "registry.sandbox.test/samples/notes:2.1"},
      {.Slug = "static-site",
       .Name = "Static site from Git",
       .Description = "Builds a static site from a repository and serves it",
       .Image = "registry.sandbox.test/samples/static-server:1.0"},
  };
  return templates;
}

namespace {

struct DemoPerson {
  const char* id;
  const char* email;
  const char* name;
  const char* password;
  const char* personal_org;
  bool second_factor;
};

// The first entry becomes the owner of the team. Changing a password here also changes what
// FreshPasswords recognises: a state file saved with the former one would no longer match.
constexpr DemoPerson kPeople[] = {
    {"usr_dana", "dana@sandbox.test", "Dana Demo", "try-tarvolin", "dana", false},
    {"usr_sam", "sam@sandbox.test", "Sam Secure", "try-two-factor", "sam", true},
};

}  // namespace

std::vector<DemoAccount> DemoAccounts(const State& s) {
  std::vector<DemoAccount> out;
  for (const Account& a : s.Accounts) {
    // Reads the accounts as they stand, so after FreshPasswords the new passwords are listed.
    out.push_back({.Email = a.User.Email, .Password = a.Password, .TOTPSecret = a.TOTPEnabled ? a.TOTPSecret : ""});
  }
  return out;
}

Result<State> DemoState() {
  State s;
  OrgRecord team;
  team.Org = {
      .Slug = "acme", .Name = "Acme Inc.", .Plan = "team", .Role = "", .IsPersonal = false, .Suspended = false};
  team.ID = TRY(NewUUID());
  WireGuardKeys server = TRY(NewWireGuardKeys());
  team.VPN = {.Enabled = true,
              .Endpoint = "vpn.acme.sandbox.test:51820",
              .ServerAddress = "10.77.0.1/24",
              .PrivateKey = server.PrivateKey,
              .PublicKey = server.PublicKey,
              .Devices = {}};

  // Held back until the loop ends, so that the team comes first in the state: acme, dana, sam.
  List<OrgRecord> personal;
  for (const DemoPerson& p : kPeople) {
    Account a;
    a.User = {.ID = p.id, .Email = p.email, .DisplayName = p.name};
    a.Password = p.password;
    if (p.second_factor) {
      a.TOTPSecret = TRY(NewTOTPSecret());
      // Enabled at once, without passing through PendingTOTPSecret, so there is no setup to
      // confirm.
      a.TOTPEnabled = true;
      a.TOTPRequired = true;
    }
    s.Accounts.push_back(std::move(a));
    // The role is worked out before the entry is appended, so the list is empty only for the first
    // person: dana becomes owner, sam member.
    team.Members.push_back({.UserID = p.id, .Role = team.Members.empty() ? "owner" : "member"});

    OrgRecord own;
    own.Org = {.Slug = p.personal_org,
               .Name = std::string(p.name) + " (personal)",
               .Plan = "free",
               .Role = "",
               .IsPersonal = true,
               .Suspended = false};
    own.ID = TRY(NewUUID());
    own.Members.push_back({.UserID = p.id, .Role = "owner"});
    own.VPN = {
        .Enabled = false, .Endpoint = "", .ServerAddress = "", .PrivateKey = "", .PublicKey = "", .Devices = {}};
    personal.push_back(std::move(own));
  }
  s.Orgs.push_back(std::move(team));
  for (OrgRecord& o : personal) s.Orgs.push_back(std::move(o));
  return s;
}

Result<bool> FreshPasswords(State& s) {
  bool changed = false;
  for (Account& a : s.Accounts) {
    bool demo = false;
    // Compared with every demo password, not just the account's own, so an account that took over
    // another's is caught too.
    for (const DemoPerson& p : kPeople) demo = demo || SameSecret(a.Password, p.password);
    if (!demo) continue;
    std::string hex = TRY(RandomHex(8));
    // Cuts after 4, 8 and 12 characters: 0123456789abcdef becomes 0123-4567-89ab-cdef.
    a.Password = hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" + hex.substr(12);
    // Whoever signed in with the published password, or began to set up a
    // second factor in its name, did so before the account was guarded.
    std::erase_if(s.Sessions, [&](const Session& session) { return session.UserID == a.User.ID; });
    a.PendingTOTPSecret.clear();
    changed = true;
  }
  return changed;
}

namespace {

// The rungs' names before they were the ones the client's help shows
// ("--min-size xs --max-size xl"), in ladder order: a state file written
// then reads with today's names.
constexpr std::string_view kOldRungNames[] = {"nano", "micro", "small", "medium", "large", "xlarge"};

// Swaps an old name for the rung at the same index: "small" is at 2 and becomes "s". Current names
// and an empty one match nothing and stay, so a second pass changes nothing.
void renameOldRung(std::string& name) {
  for (size_t i = 0; i < std::size(kOldRungNames); i++) {
    if (name == kOldRungNames[i]) name = SizeLadder()[i].Name;
  }
}

}  // namespace

Result<State> DecodeState(support::json::Source& src) {
  State s;
  TRY(support::json::DecodeWhole(src, s));
  if (s.Accounts.empty()) return support::Error("it holds no accounts");
  // Every app has its web process: it serves the hostname and carries the
  // app's size.
  for (OrgRecord& o : s.Orgs) {
    for (AppRecord& a : o.Apps) {
      for (std::string* name : {&a.Scaling.MinSize, &a.Scaling.MaxSize, &a.Scaling.Size}) renameOldRung(*name);
      for (wire::ScalingEvent& e : a.Events) {
        renameOldRung(e.FromSize);
        renameOldRung(e.ToSize);
      }
      bool web = false;
      for (const wire::Process& p : a.Processes) web = web || p.Web;
      // One app without a web process rejects the whole file; an organisation without apps passes.
      if (!web) return support::Errorf("the app %s of %s has no web process", a.App.Slug.c_str(), o.Org.Slug.c_str());
    }
  }
  return s;
}

}  // namespace sandbox
