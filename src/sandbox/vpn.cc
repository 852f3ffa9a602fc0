// The team VPN: its devices, each with a WireGuard configuration made when
// it is added.
#include <cstdlib>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

// The network part of the server's address: "10.77.0." for "10.77.0.1/24".
std::string networkPrefix(const std::string& server_address) {
  std::string addr = server_address.substr(0, server_address.find('/'));
  return addr.substr(0, addr.rfind('.') + 1);
}

// The lowest host number of the network (2 to 254; 1 is the server's) that
// no device holds, or 0 when every one is taken. Removed devices free theirs.
int64_t freeHost(const VPNServer& v, const std::string& prefix) {
  std::vector<bool> taken(255, false);
  for (const wire::VPNDevice& d : v.Devices) {
    if (!d.Address.starts_with(prefix)) continue;
    int64_t host = std::strtoll(d.Address.c_str() + prefix.size(), nullptr, 10);
    if (host > 0 && host < 255) taken[static_cast<size_t>(host)] = true;
  }
  for (int64_t host = 2; host < 255; host++) {
    if (!taken[static_cast<size_t>(host)]) return host;
  }
  return 0;
}

// Control characters (a line break above all) would start lines of their
// own in the device's WireGuard file.
bool hasControl(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Result<Reply> getVPN(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  const VPNServer& v = org.VPN;
  wire::VPN out{.Enabled = v.Enabled, .Endpoint = v.Endpoint, .ServerAddress = v.ServerAddress, .Devices = v.Devices};
  out.Devices.MarkPresent();
  return Answer(out);
}

Result<Reply> addVPNDevice(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  auto body = TRY(c.Body<wire::AddVPNDeviceParams>());
  Checks checks;
  checks.Require(!support::TrimSpace(body.Name).empty(), "name");
  checks.Expect(body.Name.size() <= 64, "name", "must be at most 64 bytes");
  checks.Expect(!hasControl(body.Name), "name", "must not hold control characters such as line breaks");
  TRY(checks.Done());
  VPNServer& v = org.VPN;
  if (v.PublicKey.empty()) {
    // A VPN that does not run yet still hands out keys and addresses.
    WireGuardKeys server = TRY(NewWireGuardKeys());
    v.PrivateKey = server.PrivateKey;
    v.PublicKey = server.PublicKey;
    v.ServerAddress = "10.78.0.1/24";
    v.Endpoint = "vpn." + org.Org.Slug + ".sandbox.test:51820";
  }
  std::string prefix = networkPrefix(v.ServerAddress);
  int64_t host = freeHost(v, prefix);
  if (host == 0)
    return Conflict("the team VPN of " + org.Org.Slug + " has no free addresses left; remove a device first");

  WireGuardKeys keys = TRY(NewWireGuardKeys());
  std::string address = prefix + std::to_string(host);
  wire::VPNDevice d{.ID = "dev_" + TRY(RandomHex(6)),
                    .Name = body.Name,
                    .Address = address,
                    .PublicKey = keys.PublicKey,
                    .AddedBy = c.user->User.Email,
                    .CreatedAt = c.now,
                    .LastHandshakeAt = std::nullopt};
  // The device's private key is in this text only: the sandbox keeps the
  // public half, as an installation would.
  std::string config = "# Team VPN of " + org.Org.Slug + ", device " + body.Name + "\n" +
                       "[Interface]\n"
                       "PrivateKey = " +
                       keys.PrivateKey + "\n" + "Address = " + address + "/32\n" +
                       "DNS = " + v.ServerAddress.substr(0, v.ServerAddress.find('/')) + "\n" +
                       "\n"
                       "[Peer]\n"
                       "PublicKey = " +
                       v.PublicKey + "\n" + "Endpoint = " + v.Endpoint + "\n" + "AllowedIPs = " + prefix + "0/24\n" +
                       "PersistentKeepalive = 25\n";
  v.Devices.push_back(d);
  return Answer(wire::AddedVPNDevice{.Device = d, .Config = config}, 201);
}

Result<Reply> removeVPNDevice(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  const std::string& id = c.params.at(1);
  size_t removed = std::erase_if(org.VPN.Devices, [&](const wire::VPNDevice& d) { return d.ID == id; });
  if (removed == 0) return NotFound("no device " + support::Quote(id) + " in " + org.Org.Slug);
  return NoContent();
}

}  // namespace sandbox
