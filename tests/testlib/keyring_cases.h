// What the end-to-end tests of a token in the keyring share on Linux
// (tests/e2e/keyring_test.cc) and under Wine (tests/windows/
// keyring_e2e_test.cc): the sign-in answer, the file a sign-in leaves and
// the error of a missing entry, so that both systems are held to the same
// bytes.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testlib {

// Variables added to a run; a nullopt value removes one.
using Env = std::map<std::string, std::optional<std::string>>;

inline const Env kToKeyring = {{"TARVOLIN_CREDENTIALS", "keyring"}};

// The answer to a sign-in: the token, the account's e-mail, and the one
// organisation "first".
inline std::string SignInAnswer(const std::string& token, const std::string& email) {
  return R"({"token":")" + token + R"(","expires_at":"2026-12-31T00:00:00Z","user":{"id":"u1","email":")" + email +
         R"(","display_name":"Ada"},"orgs":[{"slug":"first"}]})";
}

// The configuration file of a sign-in whose token is in the keyring.
inline std::string KeyringFile(const std::string& url, const std::string& org, const std::string& email) {
  return "{\n  \"api_url\": \"" + url + "\",\n  \"org\": \"" + org +
         "\",\n  \"credentials\": \"keyring\",\n  \"email\": \"" + email + "\"\n}\n";
}

// The error line of a command whose entry is not in the keyring.
inline std::string NoEntryError(const std::string& label) {
  return "error: reading the token from the keyring: the keyring holds no entry \"" + label +
         "\"; run 'tarvolin login' again: with TARVOLIN_CREDENTIALS=keyring to keep the token in the keyring, or "
         "with it unset to keep it in the file\n";
}

}  // namespace testlib
