/*
 * Turns a base32 secret and a clock reading into a short decimal code, and checks a given code
 * against the codes of nearby steps. Checking recomputes codes through the same function that
 * makes them, so both sides agree on decoding, step length and truncation. Nothing is kept between
 * calls.
 */
#include "sandbox/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {

using support::Result;

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kStepSeconds = 30;
}  // namespace

std::string Base32Encode(std::string_view data) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      // Bits already emitted stay in the buffer, so the mask is what keeps them out of the index.
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Left-over bits are padded with zeros on the right: the byte 0xff gives 31, then 0b111 becomes
  // 28, so "74".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> Base32Decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else if (c == ' ' || c == '=') {
      continue;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // Fewer than 8 bits left over are dropped: "74" holds 10 bits and yields one byte.
  return out;
}

Result<std::string> TOTPCode(std::string_view secret, int64_t unix_seconds, int digits) {
  std::optional<std::string> key = Base32Decode(secret);
  if (!key) return support::Error("the second-factor secret is not base32");
  uint64_t counter = static_cast<uint64_t>(unix_seconds / kStepSeconds);
  // The HMAC input is the step number, big-endian: second 59 is step 1, seven zero bytes and then
  // 1.
  unsigned char msg[8];
  for (int i = 7; i >= 0; i--) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), msg, sizeof msg, mac, &mac_len) == nullptr ||
      mac_len < 20) {
    return support::Error("computing the second-factor code failed");
  }
  // Dynamic truncation: four bytes from the offset the last nibble names.
  int offset = mac[mac_len - 1] & 0x0f;
  // The offset is at most 15, so the last byte read is 18, within the 20 checked above.
  uint32_t bin = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                 (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  uint32_t mod = 1;
  for (int i = 0; i < digits; i++) mod *= 10;
  std::string code = std::to_string(bin % mod);
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

std::optional<int64_t> TOTPStep(std::string_view secret, std::string_view code, int64_t unix_seconds) {
  std::string given_code = support::TrimSpace(code);
  // Six matches the default length of TOTPCode, used below.
  if (given_code.size() != 6) return std::nullopt;
  for (int64_t step = unix_seconds / kStepSeconds - 1; step <= unix_seconds / kStepSeconds + 1; step++) {
    auto step_code = TOTPCode(secret, step * kStepSeconds);
    if (step_code && SameSecret(*step_code, given_code)) return step;
  }
  return std::nullopt;
}

Result<std::string> NewTOTPSecret() { return Base32Encode(TRY(RandomBytes(20))); }

}  // namespace sandbox
