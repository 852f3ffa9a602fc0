// Which cloud provider this machine runs at, read from its DMI strings.
//
//   nodeagent::DetectProvider();                                  // "Hetzner", or ""
//   nodeagent::providerFromDMI("Microsoft Corporation", "Virtual Machine", "");  // "Azure"
#pragma once

#include <string>
#include <string_view>

namespace nodeagent {

// The directory holding sys_vendor, product_name and chassis_asset_tag.
// Tests point it at a folder of their own.
inline std::string dmiDir = "/sys/class/dmi/id";

// The provider named by the DMI files under dmiDir, or "" for an unknown
// machine. Files that cannot be read count as empty; it never fails.
std::string DetectProvider();

// The provider for the given vendor, product and asset tag (any letter case),
// by the first rule that holds; "" when none does.
std::string providerFromDMI(std::string_view vendor, std::string_view product, std::string_view asset_tag);

}  // namespace nodeagent
