#include "cli/commands/vpn.h"

#include <cerrno>
#include <cstdio>

#include "cli/output.h"
#include "client/client.h"
#include "support/atomic_file.h"
#include "support/file.h"
#include "support/terminal.h"
#include "support/text.h"
#include "support/time.h"

namespace cli {

using support::Error;
using support::Result;

namespace {

// Where the WireGuard apps are installed from.
constexpr char kWireGuardInstallPage[] = "https://www.wireguard.com/install/";

// Every misuse of the group is answered with the whole group's usage.
Error vpnUsage() { return support::UsageError(std::string("usage: tarvolin ") + kVPNUsage); }

// The configuration exactly as received: it is meant to be saved or copied,
// so nothing is added or escaped.
Result<void> printConfig(std::string_view config) {
  if (!support::WriteOut(stdout, config) || std::fflush(stdout) != 0) {
    return support::Wrap("writing the configuration to standard output", Error::FromErrno(errno));
  }
  return {};
}

Result<void> listDevices(Invocation& in, const std::string& org) {
  wire::VPN vpn = TRY(in.api().GetVPN(in.ctx, org));
  if (in.flags.json) return printJSON(vpn);
  if (!vpn.Enabled) say("The team VPN is not running on this installation, so devices cannot connect yet.\n");
  if (vpn.Devices.empty()) {
    say("No devices yet. Add one with: tarvolin vpn add NAME\n");
    return {};
  }
  auto t = table({"NAME", "ADDRESS", "ADDED BY", "LAST CONNECTED"});
  for (const auto& d : vpn.Devices) {
    row(t, {d.Name, d.Address, d.AddedBy,
            d.LastHandshakeAt ? support::FormatDateTimeLocal(*d.LastHandshakeAt) : "never"});
  }
  return t.Flush();
}

}  // namespace

std::string vpnFileName(std::string_view org, std::string_view name) {
  std::string lowered = support::ToLower(std::string(org) + "-" + std::string(name));
  std::string out;
  for (size_t i = 0; i < lowered.size();) {
    support::Rune r = support::DecodeRune(std::string_view(lowered).substr(i));
    i += r.width;
    if ((r.value >= 'a' && r.value <= 'z') || (r.value >= '0' && r.value <= '9')) {
      out.push_back(static_cast<char>(r.value));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out + ".conf";
}

Result<void> saveDeviceConfig(const std::string& path, std::string_view config) {
  // The file holds the device's only copy of its key: it is written whole
  // beside the target and then given its name, so a run killed half-way
  // leaves no file or the whole one, never a part. The temporary name keeps
  // the target's (cut short for long ones) so each target's leftovers are
  // its own.
  const std::string base = support::BaseName(path);
  return support::WriteNewFileAtomic(path, config,
                                     support::TempName::Random(std::string(".").append(base, 0, 200).append("-")),
                                     0600);
}

Result<void> vpnCommand(Invocation& in) {
  std::string org = TRY(in.org());
  if (!in.words.empty()) return vpnUsage();
  return listDevices(in, org);
}

Result<void> vpnAdd(Invocation& in) {
  std::string org = TRY(in.org());
  if (in.words.size() != 1) return vpnUsage();
  const std::string& name = in.words[0];
  wire::AddedVPNDevice added = TRY(in.api().AddVPNDevice(in.ctx, org, name));
  // From here on the device exists, and its configuration cannot be fetched
  // again: whatever happens, it ends up in a file or on standard output.
  if (in.flags.json) return printJSON(added);
  std::string target = in.flags.out.empty() ? vpnFileName(org, name) : in.flags.out;
  if (target == "-") return printConfig(added.Config);
  if (auto saved = saveDeviceConfig(target, added.Config); !saved) {
    TRY(printConfig(added.Config));
    return support::WrapAs("could not save the configuration to " + target + " (" + saved.error().Message() +
                               "); it is printed above, and cannot be shown again",
                           saved.error());
  }
  say("Added " + added.Device.Name + " at " + added.Device.Address + ". Its configuration is in " + target +
      " — keep it private: it is the\n"
      "device's key to your team's private apps, and it cannot be shown again.\n"
      "\n"
      "Import the file into the WireGuard app (" +
      kWireGuardInstallPage +
      "). On Linux:\n"
      "  sudo install -m 600 " +
      target +
      " /etc/wireguard/tarvolin.conf && sudo wg-quick up tarvolin\n"
      "(Current Ubuntu lets wg-quick read only /etc/wireguard.)\n"
      "Then open your private apps at their usual addresses.\n");
  return {};
}

Result<void> vpnRemove(Invocation& in) {
  std::string org = TRY(in.org());
  if (in.words.size() != 1) return vpnUsage();
  const std::string& word = in.words[0];
  wire::VPN vpn = TRY(in.api().GetVPN(in.ctx, org));
  const wire::VPNDevice* found = nullptr;
  for (const auto& d : vpn.Devices) {
    if (d.Name == word || d.ID == word) {
      found = &d;
      break;
    }
  }
  if (found == nullptr) return Error("no device called " + support::Quote(word) + " in " + org);
  TRY(in.api().RemoveVPNDevice(in.ctx, org, found->ID));
  say("Removed " + found->Name + "; it is cut off within seconds.\n");
  return {};
}

}  // namespace cli
