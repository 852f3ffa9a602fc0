// The check of a server's chain against the extra roots on Windows, where
// WinHTTP itself only knows the system store: the chain is built by the
// system (with the roots and the certificates the server sent along as an
// extra store), its anchor must be the system's or one of the extra roots,
// every link must be valid, and the system's TLS server policy must accept
// it for the host name.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <cstring>

#include "http/roots.h"
#include "support/win32.h"

namespace http::detail {

using support::Error;
using support::Result;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A certificate store in memory, closed with its scope.
struct MemoryStore {
  HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  ~MemoryStore() {
    if (h != nullptr) CertCloseStore(h, 0);
  }
  void Add(const std::string& der) const {
    CertAddEncodedCertificateToStore(h, kEncoding, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
};

// Why a chain's trust status fails, in words.
std::string trustMessage(DWORD errors) {
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return "certificate has expired or is not yet valid";
  if (errors & CERT_TRUST_IS_REVOKED) return "certificate has been revoked";
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature is not valid";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "certificate is not meant for a TLS server";
  if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return "certificate signed by unknown authority";
  }
  char code[16];
  std::snprintf(code, sizeof code, "%#lx", static_cast<unsigned long>(errors));
  return std::string("certificate chain is not valid (trust status ") + code + ")";
}

// Why the TLS server policy refuses a chain, in words.
std::string policyMessage(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "certificate is not valid for this host name";
    case static_cast<DWORD>(CERT_E_EXPIRED): return "certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): return "certificate signed by unknown authority";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "certificate is not meant for a TLS server";
    case static_cast<DWORD>(CRYPT_E_REVOKED): return "certificate has been revoked";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "%#lx", static_cast<unsigned long>(error));
      return std::string("certificate check failed (") + code + ")";
    }
  }
}

bool isExtraRoot(const CERT_CONTEXT* cert, const Roots& roots) {
  for (const std::string& der : roots.DER) {
    if (der.size() == cert->cbCertEncoded && std::memcmp(der.data(), cert->pbCertEncoded, der.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<void> VerifyServerChain(const std::vector<std::string>& chain, std::string_view host, const Roots& roots) {
  if (chain.empty()) return Error("the server sent no certificate");
  MemoryStore extra;
  if (extra.h == nullptr) return Error("opening a certificate store failed");
  for (const std::string& der : roots.DER) extra.Add(der);
  for (size_t i = 1; i < chain.size(); ++i) extra.Add(chain[i]);
  const CERT_CONTEXT* leaf = CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(chain[0].data()),
                                                          static_cast<DWORD>(chain[0].size()));
  if (leaf == nullptr) return Error("the server's certificate does not read");

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  const BOOL ok = CertGetCertificateChain(nullptr, leaf, nullptr, extra.h, &para, 0, nullptr, &built);
  CertFreeCertificateContext(leaf);
  if (!ok || built == nullptr || built->cChain == 0 || built->rgpChain[0]->cElement == 0) {
    if (built != nullptr) CertFreeCertificateChain(built);
    return Error("certificate signed by unknown authority");
  }

  // The anchor is the system's, or one of the extra roots: then the
  // system's not trusting it is no fault, and nothing else may be wrong.
  const CERT_SIMPLE_CHAIN* simple = built->rgpChain[0];
  const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
  const bool extra_root = isExtraRoot(top->pCertContext, roots);
  DWORD errors = built->TrustStatus.dwErrorStatus;
  if (extra_root) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  if (errors != CERT_TRUST_NO_ERROR) {
    CertFreeCertificateChain(built);
    return Error(trustMessage(errors));
  }

  std::wstring name = support::win32::Widen(host);
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = extra_root ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status);
  CertFreeCertificateChain(built);
  if (!checked) return Error("certificate check failed");
  if (status.dwError != 0) return Error(policyMessage(status.dwError));
  return {};
}

}  // namespace http::detail
