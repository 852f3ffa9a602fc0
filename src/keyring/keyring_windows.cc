// The Credential Manager: one generic credential per account, named by its
// label, holding the secret's bytes as they are (UTF-8, no terminator).
#include <windows.h>
#include <wincred.h>

#include <memory>

#include "keyring/detail.h"
#include "keyring/keyring.h"
#include "support/win32.h"

namespace keyring {
namespace {

struct CredFreer {
  void operator()(CREDENTIALW* c) const { CredFree(c); }
};

// The system's own text for a Win32 error code, without its line break.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  std::string out = support::win32::Narrow(text);
  return (out.empty() ? "error" : out) + " (Windows error " + std::to_string(code) + ")";
}

// A failed Credential Manager call, as an error of the right kind.
support::Error callError(DWORD code) {
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return detail::Fail(Failure::kUnreachable, "no Credential Manager for this logon session: " + systemText(code));
  }
  return support::Error("the Credential Manager refused: " + systemText(code));
}

}  // namespace

// The program's own credentials listed: none is ERROR_NOT_FOUND, and no
// Credential Manager the error callError tells.
support::Result<void> Reach(const support::Context& ctx) {
  if (auto done = ctx.Err()) return *done;
  DWORD count = 0;
  CREDENTIALW** found = nullptr;
  if (!CredEnumerateW(L"tarvolin: *", 0, &count, &found)) {
    DWORD code = GetLastError();
    return code == ERROR_NOT_FOUND ? support::Result<void>{} : support::Result<void>(callError(code));
  }
  CredFree(found);
  return {};
}

support::Result<void> Store(const support::Context& ctx, const Account& account, std::string_view secret) {
  TRY(detail::CheckAccount(account));
  if (auto done = ctx.Err()) return *done;
  if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return support::Errorf("the Credential Manager holds at most %d bytes of secret, not %zu",
                           CRED_MAX_CREDENTIAL_BLOB_SIZE, secret.size());
  }
  std::wstring target = support::win32::Widen(Label(account));
  std::wstring user = support::win32::Widen(account.Email);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
  // This user's, on this computer: kept across sign-ins, never roaming.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return callError(GetLastError());
  return {};
}

support::Result<std::string> Read(const support::Context& ctx, const Account& account) {
  TRY(detail::CheckAccount(account));
  if (auto done = ctx.Err()) return *done;
  CREDENTIALW* found = nullptr;
  if (!CredReadW(support::win32::Widen(Label(account)).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return detail::NoEntry(account);
    return callError(code);
  }
  std::unique_ptr<CREDENTIALW, CredFreer> owned(found);
  std::string secret(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
  SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  return secret;
}

support::Result<bool> Remove(const support::Context& ctx, const Account& account) {
  TRY(detail::CheckAccount(account));
  if (auto done = ctx.Err()) return *done;
  if (!CredDeleteW(support::win32::Widen(Label(account)).c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return false;
    return callError(code);
  }
  return true;
}

}  // namespace keyring
