// The delivery key of a host: an X25519 key pair whose public half the
// control plane learns at enrolment.
#pragma once

#include "node/ossl.h"
#include "support/error.h"

namespace crypto {

// A fresh X25519 private key from the system's secure random source.
// Fails with "generating node delivery key: ...".
support::Result<PKey> GenerateNodeKey();

}  // namespace crypto
