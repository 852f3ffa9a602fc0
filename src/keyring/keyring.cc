/*
 * Builds keyring errors that carry a Failure kind as payload, so a caller can branch on the kind
 * rather than the wording, and screens an account's fields before use.
 */
#include "keyring/keyring.h"

#include "keyring/detail.h"
#include "support/text.h"

namespace keyring {

// Gives nullopt for an error built without a kind, as CheckAccount's are.
std::optional<Failure> FindFailure(const support::Error& err) {
  if (const Failure* kind = support::FindPayload<Failure>(err)) return *kind;
  return std::nullopt;
}

std::string Label(const Account& account) { return "tarvolin: " + account.Email + " at " + account.APIURL; }

namespace detail {

support::Error Fail(Failure kind, std::string message) {
  return support::Error::WithPayload(std::move(message), kind);
}

support::Error NoEntry(const Account& account) {
  return Fail(Failure::kNoEntry, "the keyring holds no entry \"" + Label(account) + "\"");
}

namespace {
bool isCleanText(std::string_view text) {
  while (!text.empty()) {
    support::Rune r = support::DecodeRune(text);
    // Returns before an invalid rune's width is used; "a", NUL, "b" fails on the second pass.
    if (!r.valid || r.value == 0) return false;
    text.remove_prefix(r.width);
  }
  return true;
}
}  // namespace

support::Result<void> CheckAccount(const Account& account) {
  // Emptiness needs its own tests: isCleanText accepts empty text, since its loop never runs.
  if (account.APIURL.empty()) return support::Error("a keyring entry needs an API URL");
  if (account.Email.empty()) return support::Error("a keyring entry needs an e-mail address");
  if (!isCleanText(account.APIURL)) return support::Error("the API URL is not valid UTF-8, or holds a NUL byte");
  if (!isCleanText(account.Email))
    return support::Error("the e-mail address is not valid UTF-8, or holds a NUL byte");
  return {};
}

}  // namespace detail
}  // namespace keyring
