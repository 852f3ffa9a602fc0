// The file of extra roots (TARVOLIN_CA_FILE): what reads as certificates,
// and the clear errors for a file that holds none.
#include "http/roots.h"

#include <gtest/gtest.h>

#include "support/pem.h"
#include "testlib/run.h"

namespace {

using http::detail::ReadRoots;

TEST(ReadRoots, TakesEveryCertificateAndNothingElse) {
  testlib::TempDir dir;
  const std::string one = support::EncodePEM("CERTIFICATE", "first DER");
  const std::string two = support::EncodePEM("CERTIFICATE", "second DER");
  const std::string path = dir.File("ca.pem");
  testlib::WriteFile(path, "a bundle\n" + one + support::EncodePEM("PRIVATE KEY", "secret") + "\r\n" + two);
  auto roots = ReadRoots(path);
  ASSERT_TRUE(roots) << roots.error().Message();
  EXPECT_EQ(roots->DER, (std::vector<std::string>{"first DER", "second DER"}));
  EXPECT_EQ(roots->PEM, one + two);
  EXPECT_EQ(roots->Path, path);
}

TEST(ReadRoots, AFileWithoutCertificatesIsAClearError) {
  testlib::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::string error;    // after "TARVOLIN_CA_FILE: " and the path
  };
  const Case kCases[] = {
      {"missing", nullptr, "open %s: no such file or directory"},
      {"empty", "", "%s is empty"},
      {"text", "not a certificate\n", "%s holds no PEM certificate"},
      {"a key alone", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "%s holds no PEM certificate"},
      {"a broken block", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
       "%s holds no PEM certificate"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".pem");
    if (c.content != nullptr) testlib::WriteFile(path, c.content);
    auto roots = ReadRoots(path);
    ASSERT_FALSE(roots);
    std::string want = "TARVOLIN_CA_FILE: " + c.error;
    want.replace(want.find("%s"), 2, path);
    EXPECT_EQ(roots.error().Message(), want);
  }
}

}  // namespace
