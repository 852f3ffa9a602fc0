/*
 * Scans text for BEGIN lines and decodes what stands between each and its END line, or builds such
 * a block from bytes. NextPEMBlock consumes the caller's view as it goes: a rejected block leaves
 * the view past its BEGIN line, so the loop resumes there and each pass advances.
 */
#include "support/pem.h"

#include "support/encoding.h"

namespace support {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// One line of `rest` without its line break and trailing blanks; `rest`
// moves past it.
std::string_view takeLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // npos + 1 would wrap to 0 and hand the same text back, so a last line without a break empties
  // `rest` instead.
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<PEMBlock> NextPEMBlock(std::string_view& rest) {
  for (;;) {
    if (rest.starts_with(kBegin)) {
      rest.remove_prefix(kBegin.size());
    } else if (size_t at = rest.find(std::string("\n") + std::string(kBegin)); at != std::string_view::npos) {
      rest.remove_prefix(at + 1 + kBegin.size());
    } else {
      rest = {};
      return std::nullopt;
    }
    std::string_view label = takeLine(rest);
    if (!label.ends_with(kDashes)) continue;
    label.remove_suffix(kDashes.size());

    // Headers ("Name: value" lines) may stand before the body.
    bool headers = false;
    for (;;) {
      if (rest.empty()) return std::nullopt;
      std::string_view probe = rest;
      std::string_view line = takeLine(probe);
      if (line.find(':') == std::string_view::npos) break;
      headers = true;
      rest = probe;
    }

    size_t body_end, trailer_at;
    // takeLine has already eaten the break before an END line that follows BEGIN directly, so the
    // search for "\n-----END " below would miss an empty body.
    if (!headers && rest.starts_with(kEnd)) {
      body_end = 0;
      trailer_at = kEnd.size();
    } else {
      size_t at = rest.find(std::string("\n") + std::string(kEnd));
      if (at == std::string_view::npos) continue;
      body_end = at;
      // With "AAAA\n-----END X-----", at is 4 and the label starts at 4 + 1 + 9 = 14.
      trailer_at = at + 1 + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailer_at);
    std::string expected = std::string(label) + std::string(kDashes);
    if (!trailer.starts_with(expected)) continue;
    std::string_view after = trailer.substr(expected.size());
    if (!takeLine(after).empty()) continue;

    std::string compact;
    for (char c : rest.substr(0, body_end)) {
      if (c != ' ' && c != '\t') compact += c;
    }
    auto body = Base64Decode(compact);
    // Comes before the check so that a rejected body is wiped too.
    Wipe(compact);
    if (!body) continue;
    rest = after;
    return PEMBlock{std::string(label), std::move(*body)};
  }
}

std::string EncodePEM(std::string_view label, std::string_view der) {
  std::string b64 = Base64Encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // append stops at the end of b64: 100 characters give lines of 64 and 36.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  Wipe(b64);
  return out;
}

void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

}  // namespace support
