// The node identity as nodeid::Load reads it back: PKCS #8 keys and the
// X.509 certificate through OpenSSL, the kind of each key, trailing data,
// and the certificate's match with the identity key. The first byte picks
// which of delivery.key, identity.key and identity.crt the rest of the input
// replaces; the other two stay those of a valid identity, so the reading
// goes past them to the replaced one. Inputs that are not PEM with the
// file's label are left to fuzz_pem: every load costs OpenSSL's decoders.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "node/nodeid.h"

namespace {

struct File {
  const char* name;
  const char* label;
};
constexpr File kFiles[] = {{"delivery.key", "PRIVATE KEY"},
                           {"identity.key", "PRIVATE KEY"},
                           {"identity.crt", "CERTIFICATE"}};
std::string root;

std::string dirFor(size_t which) { return root + "/" + std::to_string(which); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fuzz::TempDir("fuzz_keys");
  auto id = nodeid::Generate("fuzz");
  fuzz::Check(id.has_value(), "no identity to start from");
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    auto saved = id->Save(dirFor(i));
    fuzz::Check(saved.has_value(), "cannot save the identity", saved ? "" : saved.error().Message());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::View(data, size);
  const size_t which = fuzz::TakeByte(text) % std::size(kFiles);
  const std::string dir = dirFor(which);
  const std::string path = dir + "/" + kFiles[which].name;
  fuzz::WriteFile(path, text);
  if (!nodeid::readPEM(path, kFiles[which].label)) return -1;  // not worth keeping

  auto id = nodeid::Load(dir);
  if (id) {
    fuzz::Check(id->Fingerprint().size() == 44, "a loaded identity without a fingerprint");
    fuzz::Check(!id->CertDER().empty(), "a loaded identity without a certificate");
  }
  return 0;
}
