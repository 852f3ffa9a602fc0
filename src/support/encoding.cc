/*
 * Turns bytes into base64 or hex text, and base64 back into bytes. Encoding takes three bytes at a
 * time as one 24-bit number. Decoding gathers six bits per character and emits a byte whenever
 * eight are there, leaving the total length to be judged at the end.
 */
#include "support/encoding.h"

#include <cstdint>

namespace support {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  const size_t n = data.size();
  for (size_t i = 0; i < n; i += 3) {
    // Without the uint8_t step a byte above 0x7f could sign-extend over its neighbours' bits.
    uint32_t v = uint32_t{static_cast<uint8_t>(data[i])} << 16;
    if (i + 1 < n) v |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
    if (i + 2 < n) v |= static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    // A lone "M" (0x4d) gives v = 0x4d0000, so indexes 19 and 16, then two pads: "TQ==".
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0, padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    int v = base64Value(c);
    if (v < 0 || padding > 0) return std::nullopt;  // a stray byte, or data after padding
    ++symbols;
    // Old bits may fall off the top: at most the low 12 still matter.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Pads count as symbols, so "TQ==" passes with 4 and "TQ" fails with 2; empty text decodes to an
  // empty string.
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  if (padding > 0 && (symbols - padding) % 4 + padding != 4) return std::nullopt;
  return out;
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) {
    auto b = static_cast<uint8_t>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

}  // namespace support
