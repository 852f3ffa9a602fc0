// Who the client acts as: sign-in, sign-out, the current account and the
// organisations. The only commands that write the configuration file.
//
//   tarvolin login --api-url https://api.example.com
//   tarvolin org use acme
#pragma once

#include "cli/invocation.h"

namespace cli {

// What login reads among its words: --api-url URL or --api-url=URL, into the
// configuration it signs in with.
inline constexpr Option<client::Config> kLoginOptions[] = {{"--api-url", &client::Config::APIURL}};

// login --api-url URL: asks for the e-mail, the password and, when the
// account has one, a second-factor code; stores the token (in the keyring
// with TARVOLIN_CREDENTIALS=keyring).
support::Result<void> login(Invocation& in);
// logout: clears the stored token (and removes its keyring entry) even
// when the server cannot be reached.
support::Result<void> logout(Invocation& in);
// token: the token in use (TARVOLIN_TOKEN's, the file's or the keyring's)
// and a line break, for another program to take.
support::Result<void> printToken(Invocation& in);
// whoami: the account and its organisations.
support::Result<void> whoami(Invocation& in);
// org [list]: any word but `use` lists the organisations.
support::Result<void> org(Invocation& in);
// org use SLUG
support::Result<void> useOrg(Invocation& in);

}  // namespace cli
