// Extra trusted roots: the certificate authorities of a client's
// ExtraRoots file (TARVOLIN_CA_FILE), trusted beside the system's own for
// every HTTPS connection (an internal CA). libcurl takes them as PEM text
// beside the system's bundle; on Windows, a server that the system store
// does not trust is checked against them by VerifyServerChain.
//
//   const Roots* roots = TRY(ExtraRoots(config.ExtraRoots));  // null: none asked for
//   if (roots != nullptr) use(roots->PEM);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace http::detail {

struct Roots {
  std::string Path;              // the file they came from
  std::vector<std::string> DER{};  // each certificate, in the file's order
  std::string PEM{};               // the same certificates as PEM text
};

// The certificates of the PEM file at `path`. An unreadable or empty file,
// anything but a regular file, a file past 4 MiB, or one holding no
// certificate, is an error that names the variable and the file; blocks of
// other kinds (a private key) are left out.
support::Result<Roots> ReadRoots(const std::string& path);

// The roots of the file at `path`, read once per process for each path;
// null when `path` is empty.
support::Result<const Roots*> ExtraRoots(const std::string& path);

#ifdef _WIN32
// Windows: whether the chain a server presented (its own certificate first,
// then the ones it sent along, each DER) leads to a root that the system or
// `roots` trusts, and is valid now for `host` as a TLS server. The error
// says why not.
support::Result<void> VerifyServerChain(const std::vector<std::string>& chain, std::string_view host,
                                        const Roots& roots);
#endif

}  // namespace http::detail
