// What the Linux and the Windows keyring share: the typed errors and the
// check of an account before it becomes an entry's key.
#pragma once

#include <string>

#include "keyring/keyring.h"
#include "support/error.h"

namespace keyring::detail {

// An error of the given kind with the whole message.
support::Error Fail(Failure kind, std::string message);

// kNoEntry for the account: `the keyring holds no entry "<label>"`.
support::Error NoEntry(const Account& account);

// Fails when the URL or the e-mail is empty, or is not valid UTF-8 free of
// NUL bytes (neither D-Bus nor a credential's target name carries those).
support::Result<void> CheckAccount(const Account& account);

}  // namespace keyring::detail
