// The team VPN: list an organisation's devices, add one and save its
// WireGuard configuration to a new private file, or remove one.
//
//   tarvolin vpn
//   tarvolin vpn add laptop            # writes acme-laptop.conf, mode 0600
//   tarvolin vpn add phone --out -     # prints the configuration instead
//   tarvolin vpn rm laptop
//
// Every form settles the organisation before it looks at its words.
#pragma once

#include <string>
#include <string_view>

#include "cli/invocation.h"

namespace cli {

// What every misuse of `vpn` is told, after "usage: tarvolin ".
inline constexpr char kVPNUsage[] = "vpn | vpn add NAME [--out FILE] | vpn rm NAME";

// vpn, vpn list, vpn ls: the devices. Any further or unknown word is misuse.
support::Result<void> vpnCommand(Invocation& in);
// vpn add NAME [--out FILE]: the configuration goes to a new file of mode
// 0600, never over an existing one; "-" prints it, --json prints the record.
support::Result<void> vpnAdd(Invocation& in);
// vpn rm|remove NAME: NAME is a device's name or its id.
support::Result<void> vpnRemove(Invocation& in);

// The default file for a device's configuration: organisation, "-" and name,
// lower-cased, every run of characters outside a-z and 0-9 made one "-"
// (none at either end), and ".conf": ("acme", "Ann's MacBook") gives
// "acme-ann-s-macbook.conf".
std::string vpnFileName(std::string_view org, std::string_view name);

// Writes the configuration to a new file of mode 0600 (whatever the umask),
// never replacing or following anything already at `path`. When any step
// fails no file is left behind, and a run killed at any moment leaves no file
// or the whole one.
support::Result<void> saveDeviceConfig(const std::string& path, std::string_view config);

}  // namespace cli
