// The PEM reading of the node's key and certificate files (nodeid::readPEM:
// the first well-formed block, its label, optional headers, the base64
// body). The input is the file; it is read with both labels the node uses,
// and a body that reads must read again the same after EncodePEM.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "node/nodeid.h"
#include "support/pem.h"

namespace {

const char* const kLabels[] = {"PRIVATE KEY", "CERTIFICATE"};
std::string dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = fuzz::TempDir("fuzz_pem");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = dir + "/input.pem";
  fuzz::WriteFile(path, fuzz::View(data, size));
  for (const char* label : kLabels) {
    auto body = nodeid::readPEM(path, label);
    if (!body) {
      const std::string& msg = body.error().Message();
      fuzz::Check(msg.find("is not PEM") != std::string::npos || msg.find(" block, not ") != std::string::npos,
                  "readPEM fails in an unexpected way", msg);
      continue;
    }
    const std::string copy = dir + "/copy.pem";
    fuzz::WriteFile(copy, support::EncodePEM(label, *body));
    auto again = nodeid::readPEM(copy, label);
    fuzz::Check(again.has_value() && *again == *body, "a PEM body does not read back after EncodePEM");
  }
  return 0;
}
