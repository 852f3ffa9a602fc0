/*
 * Guesses the hosting provider by looking for known substrings in three DMI strings.
 * DetectProvider reads the files and passes their text to providerFromDMI, which does no I/O and
 * lowercases its input, so the search words must be lower case.
 */
#include "node/provider.h"

#include "support/file.h"
#include "support/text.h"

namespace nodeagent {

namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string readDMI(const char* name) {
  // Sysfs values end in a newline, which the trimming below removes.
  auto text = support::ReadFile(dmiDir + "/" + name);
  if (!text) return "";
  return std::string(support::TrimSpace(*text));
}

}  // namespace

std::string DetectProvider() {
  std::string vendor = readDMI("sys_vendor");
  std::string product = readDMI("product_name");
  std::string asset_tag = readDMI("chassis_asset_tag");
  return providerFromDMI(vendor, product, asset_tag);
}

std::string providerFromDMI(std::string_view vendor_text, std::string_view product_text,
                            std::string_view asset_tag_text) {
  const std::string vendor = support::ToLower(vendor_text);
  const std::string product = support::ToLower(product_text);
  const std::string tag = support::ToLower(asset_tag_text);

  if (contains(vendor, "hetzner")) return "Hetzner";
  if (contains(vendor, "digitalocean")) return "DigitalOcean";
  // The product prefix also recognises EC2 machines whose vendor string does not mention Amazon.
  if (contains(vendor, "amazon") || product.starts_with("amazon ec2")) return "AWS";
  if (contains(vendor, "google") || contains(product, "google compute engine")) return "Google Cloud";
  // Both parts are required because Microsoft is also the vendor of physical machines, such as its
  // Surface line.
  if (contains(vendor, "microsoft") && contains(product, "virtual machine")) return "Azure";
  if (contains(vendor, "vultr")) return "Vultr";
  if (contains(vendor, "linode") || contains(vendor, "akamai")) return "Linode";
  // The asset tag identifies Oracle's machines even when the vendor string names someone else.
  if (contains(vendor, "oracle") || contains(tag, "oraclecloud")) return "Oracle Cloud";
  if (contains(vendor, "scaleway")) return "Scaleway";
  if (contains(vendor, "ovh")) return "OVHcloud";
  if (contains(vendor, "upcloud")) return "UpCloud";
  if (contains(vendor, "alibaba")) return "Alibaba Cloud";
  if (contains(vendor, "tencent")) return "Tencent Cloud";
  return "";
}

}  // namespace nodeagent
