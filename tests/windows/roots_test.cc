// The check of a server's chain against the roots of TARVOLIN_CA_FILE, as
// the WinHTTP transport runs it when the system store does not know the
// server's root: the system builds the chain, the anchor must be one of the
// roots (or the system's own), and the TLS server policy must accept it for
// the host name. The certificates are fixed: a root, an issuing CA under it,
// a server certificate, and a root of someone else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/roots.h"
#include "support/pem.h"

namespace {

// The internal root CA, valid for a hundred years.
constexpr char kRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBoTCCAUegAwIBAgIUFHTBGVbFjYqY8Wei40paDBxxgFMwCgYIKoZIzj0EAwIw\n"
    "HTEbMBkGA1UEAwwSdGFydm9saW4gdGVzdCByb290MCAXDTI2MTIxNjAwMzYwOFoY\n"
    "DzIxMjYxMTIyMDAzNjA4WjAdMRswGQYDVQQDDBJ0YXJ2b2xpbiB0ZXN0IHJvb3Qw\n"
    "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASjLb6VWmxC2lcsjLsVpSaCZR6pyaxs\n"
    "fx106PcSms9RJJRUUKoQDavtN9sw1Prw14pY/yjNsB/BaPLfRUjD6V66o2MwYTAd\n"
    "BgNVHQ4EFgQUIILa4XbV31AR0Ut4eXEc13EP+tEwHwYDVR0jBBgwFoAUIILa4XbV\n"
    "31AR0Ut4eXEc13EP+tEwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYw\n"
    "CgYIKoZIzj0EAwIDSAAwRQIhANVGONlOa4f4hNfqkiwgjRNJt26ZU7Jnbm5AdRL3\n"
    "kaOHAiATwfWoyh6KkA1/UaWSt7M7OwRKW7xVOgNsJ1ljNN0htw==\n"
    "-----END CERTIFICATE-----\n";
// The issuing CA under it (CA:TRUE, path length 0).
constexpr char kIssuing[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBlDCCATqgAwIBAgIBAjAKBggqhkjOPQQDAjAdMRswGQYDVQQDDBJ0YXJ2b2xp\n"
    "biB0ZXN0IHJvb3QwIBcNMjYxMjE2MDAzNjA5WhgPMjEyNjExMjIwMDM2MDlaMCAx\n"
    "HjAcBgNVBAMMFXRhcnZvbGluIHRlc3QgaXNzdWluZzBZMBMGByqGSM49AgEGCCqG\n"
    "SM49AwEHA0IABBu5bKqfvPqc1NqDC3YgwQ8B482hlvC10u+4ov5dIGHTIr6so/Rv\n"
    "RnN75nu7WO1F8gWTTeFJaj0ZqiA/wBDmIb6jZjBkMBIGA1UdEwEB/wQIMAYBAf8C\n"
    "AQAwDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQWBBSZbQMB7wnHR/RX0QmjKzP5Hhpf\n"
    "EjAfBgNVHSMEGDAWgBQggtrhdtXfUBHRS3h5cRzXcQ/60TAKBggqhkjOPQQDAgNI\n"
    "ADBFAiB8kK3dUggaw1GNzVAVOaMjeSfhfFErg4OeGDW5vd3xagIhAJQK+jjmLyUW\n"
    "qp5NdCi0KAY5miKUK+6HJO0ec8kgSNLd\n"
    "-----END CERTIFICATE-----\n";
// The server, issued by kIssuing: api.tarvolin.test and 127.0.0.1, server authentication.
constexpr char kServer[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIByDCCAW6gAwIBAgIBAzAKBggqhkjOPQQDAjAgMR4wHAYDVQQDDBV0YXJ2b2xp\n"
    "biB0ZXN0IGlzc3VpbmcwIBcNMjYxMjE2MDAzNjEwWhgPMjEyNjExMjIwMDM2MTBa\n"
    "MBwxGjAYBgNVBAMMEWFwaS50YXJ2b2xpbi50ZXN0MFkwEwYHKoZIzj0CAQYIKoZI\n"
    "zj0DAQcDQgAEYOrtf14dyY4OW+HqF22RVz4nq0d8Q53WFSvTUjyzb/YJWDvjOXH+\n"
    "8iAX/u20ljUSdAnVsV2SotR7ZRZAWzCb4qOBmjCBlzAMBgNVHRMBAf8EAjAAMA4G\n"
    "A1UdDwEB/wQEAwIHgDATBgNVHSUEDDAKBggrBgEFBQcDATAiBgNVHREEGzAZghFh\n"
    "cGkudGFydm9saW4udGVzdIcEfwAAATAdBgNVHQ4EFgQUFygG2iN5r1hcWOHLq8ml\n"
    "JvkXoE0wHwYDVR0jBBgwFoAUmW0DAe8Jx0f0V9EJoysz+R4aXxIwCgYIKoZIzj0E\n"
    "AwIDSAAwRQIgYY/bASLFWV/2ANvhIC4bn5/Pzdr5T5O8XZ52K+yMTrUCIQDgUvxq\n"
    "LS9E6e/Z/a2T6A2D6nQV/ajqOgR4hBodVdyyHQ==\n"
    "-----END CERTIFICATE-----\n";
// A root of someone else.
constexpr char kOtherRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBlTCCATugAwIBAgIUX0GmhF5xYYllOYo6msh1s+gtSA4wCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMc29tZW9uZSBlbHNlMCAXDTI2MTIxNjAwMzYwOVoYDzIxMjYx\n"
    "MTIyMDAzNjA5WjAXMRUwEwYDVQQDDAxzb21lb25lIGVsc2UwWTATBgcqhkjOPQIB\n"
    "BggqhkjOPQMBBwNCAARcVxHq5Tq1XoghTdD4hciKL83z63ZVjj0eN0am/0uHdswq\n"
    "DTUPfK/Qfn1u0jK0roYO0bgMazcZoftLNEuk+KWdo2MwYTAdBgNVHQ4EFgQUn0na\n"
    "HvczTyo/DhMWV7GRlqzyCbEwHwYDVR0jBBgwFoAUn0naHvczTyo/DhMWV7GRlqzy\n"
    "CbEwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwCgYIKoZIzj0EAwID\n"
    "SAAwRQIgGhWYECJ6ckd6tx1dBTRfrGDcfZ6QTOBUhZaP4umQy38CIQDZxwHhoF01\n"
    "l3WLP/kio1Ut6YbgCjfFKsiY0aPDa6Wabg==\n"
    "-----END CERTIFICATE-----\n";

// The DER bodies of the given PEM texts, in order.
std::vector<std::string> DER(std::initializer_list<const char*> pems) {
  std::vector<std::string> out;
  for (const char* pem : pems) {
    std::string_view rest = pem;
    out.push_back(support::NextPEMBlock(rest).value().Body);
  }
  return out;
}

http::detail::Roots RootsOf(std::initializer_list<const char*> pems) {
  return http::detail::Roots{.Path = "ca.pem", .DER = DER(pems), .PEM = ""};
}

TEST(VerifyServerChain, AcceptsOnlyAChainToAnExtraRootForItsHost) {
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    http::detail::Roots roots;
    const char* host;
    const char* error;  // null when accepted
  };
  const Case kCases[] = {
      {"the server and its issuer, to the root", DER({kServer, kIssuing}), RootsOf({kRoot}), "api.tarvolin.test",
       nullptr},
      {"the root among others", DER({kServer, kIssuing}), RootsOf({kOtherRoot, kRoot}), "api.tarvolin.test", nullptr},
      {"another root", DER({kServer, kIssuing}), RootsOf({kOtherRoot}), "api.tarvolin.test",
       "certificate signed by unknown authority"},
      {"the issuer not sent", DER({kServer}), RootsOf({kRoot}), "api.tarvolin.test",
       "certificate signed by unknown authority"},
      {"another host", DER({kServer, kIssuing}), RootsOf({kRoot}), "www.tarvolin.test",
       "certificate is not valid for this host name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto checked = http::detail::VerifyServerChain(c.chain, c.host, c.roots);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.error);
    }
  }
  EXPECT_FALSE(http::detail::VerifyServerChain({}, "api.tarvolin.test", RootsOf({kRoot})));
  EXPECT_FALSE(http::detail::VerifyServerChain({"not DER"}, "api.tarvolin.test", RootsOf({kRoot})));
}

}  // namespace
