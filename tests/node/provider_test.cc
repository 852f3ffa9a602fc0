/*
 * Checks how the three DMI strings of a machine (vendor, product name, chassis asset tag) become
 * the name of its cloud provider. The table test hands strings straight to providerFromDMI, while
 * the fixture tests write them as files and go through DetectProvider. The latter looks in the
 * directory named by the global dmiDir, so the fixture points that at a fresh temporary directory
 * and puts it back afterwards.
 */
#include "node/provider.h"

#include <gtest/gtest.h>

#include "testlib/run.h"

namespace nodeagent {
namespace {

TEST(ProviderFromDMI, RulesInOrder) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* tag;
    const char* want;
  };
  // An empty want means that no rule matched. Rows that fit two rules at once pin down which of
  // them comes first.
  constexpr Case kCases[] = {
      {"Hetzner", "vServer", "", "Hetzner"},
      {"DigitalOcean", "Droplet", "", "DigitalOcean"},
      {"Amazon EC2", "m5.large", "", "AWS"},
      {"Xen", "Amazon EC2 t3.micro", "", "AWS"},
      {"Xen", "HVM domU amazon ec2", "", ""},  // "begins with", not "contains"
      {"Google", "Google Compute Engine", "", "Google Cloud"},
      {"SomeVendor", "the Google Compute Engine box", "", "Google Cloud"},
      {"Google Amazon Joint", "", "", "AWS"},  // rule 3 comes before rule 4
      {"Microsoft Corporation", "Virtual Machine", "7783-7084-3265-9085-8269-3286-77", "Azure"},
      {"Microsoft Corporation", "Surface Laptop", "", ""},  // rule 5 needs both
      {"Vultr", "VC2", "", "Vultr"},
      {"Linode", "Compute Instance", "", "Linode"},
      {"Akamai Technologies", "", "", "Linode"},
      {"Oracle Corporation", "", "", "Oracle Cloud"},
      {"QEMU", "Standard PC", "OracleCloud.com", "Oracle Cloud"},
      {"Hetzner", "", "OracleCloud.com", "Hetzner"},  // an earlier rule wins
      {"Scaleway", "SCW-DEV1-S", "", "Scaleway"},
      {"OVH SAS", "", "", "OVHcloud"},
      {"UpCloud", "", "", "UpCloud"},
      {"Alibaba Cloud", "Alibaba Cloud ECS", "", "Alibaba Cloud"},
      {"Tencent Cloud", "CVM", "", "Tencent Cloud"},
      {"HETZNER ONLINE GMBH", "", "", "Hetzner"},
      {"dIgItAlOcEaN", "", "", "DigitalOcean"},
      {"MICROSOFT CORPORATION", "VIRTUAL MACHINE", "", "Azure"},
      // Letters outside ASCII lower-case too: the Kelvin sign to k, the
      // dotted capital I to i.
      {"A\u212aAMAI", "", "", "Linode"},
      {"DIG\u0130TALOCEAN", "", "", "DigitalOcean"},
      {"Dell Inc.", "PowerEdge R640", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.product + " / " + c.tag);
    EXPECT_EQ(providerFromDMI(c.vendor, c.product, c.tag), c.want);
  }
}

class DetectProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = dmiDir;
    dmiDir = dir_.path();
  }
  // dmiDir outlives the test, so the saved value goes back even where a test body has set it
  // again.
  void TearDown() override { dmiDir = saved_; }
  testlib::TempDir dir_;
  std::string saved_;
};

TEST_F(DetectProviderTest, ReadsTheThreeFilesTrimmed) {
  testlib::WriteFile(dir_.File("sys_vendor"), "  Microsoft Corporation\n");
  testlib::WriteFile(dir_.File("product_name"), "Virtual Machine\n");
  EXPECT_EQ(DetectProvider(), "Azure");

  testlib::WriteFile(dir_.File("sys_vendor"), "QEMU\n");
  // The rule for this product is "begins with", so AWS comes out only if the leading tab is
  // trimmed first.
  testlib::WriteFile(dir_.File("product_name"), "\tAmazon EC2 c5.xlarge\n");
  EXPECT_EQ(DetectProvider(), "AWS");

  // sys_vendor still holds QEMU from the step above; neither it nor this product decides, which
  // leaves the asset tag.
  testlib::WriteFile(dir_.File("product_name"), "Standard PC\n");
  testlib::WriteFile(dir_.File("chassis_asset_tag"), "OracleCloud.com\n");
  EXPECT_EQ(DetectProvider(), "Oracle Cloud");
}

TEST_F(DetectProviderTest, NoFilesMeansNoProvider) {
  EXPECT_EQ(DetectProvider(), "");
  // Before this the directory existed without files; now the directory itself is absent, and the
  // answer must be the same.
  dmiDir = dir_.File("missing");
  EXPECT_EQ(DetectProvider(), "");
}

}  // namespace
}  // namespace nodeagent
