// The quoting that messages use for %q (support::Quote) and the escaping
// that makes server text safe on a terminal (support::Sanitize), each
// checked against a plain reference written here: an unquoter in the style
// of Go's strconv.Unquote must give back the input from Quote's output, and
// Sanitize must equal a reference escaper and leave no control byte and no
// invisible format character. The
// UTF-8 reading under both (DecodeRune, CodePoints) is checked against a
// reference decoder too.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_util.h"
#include "support/text.h"

namespace {

// ---- A reference UTF-8 decoder ----

struct Seq {
  uint32_t cp;
  size_t len;  // 0: the byte starts no valid sequence
};

// The shortest-form sequence at the start of s, or len 0.
Seq decode(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || s.size() < len) return {0, 0};
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (b(i) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// ---- A reference unquoter ----

std::optional<uint32_t> hexDigits(std::string_view& s, size_t n) {
  if (s.size() < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  s.remove_prefix(n);
  return v;
}

// The text of a double-quoted literal with Go's escapes, or nothing when it
// is not one. Raw characters must be valid UTF-8 and not controls, quotes
// or backslashes.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string_view s = q.substr(1, q.size() - 2);
  std::string out;
  while (!s.empty()) {
    if (s[0] != '\\') {
      Seq r = decode(s);
      if (r.len == 0 || r.cp == '"' || isControl(r.cp)) return std::nullopt;
      out.append(s.substr(0, r.len));
      s.remove_prefix(r.len);
      continue;
    }
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    char e = s[0];
    s.remove_prefix(1);
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        auto v = hexDigits(s, 2);
        if (!v) return std::nullopt;
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hexDigits(s, e == 'u' ? 4 : 8);
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        appendUTF8(out, *v);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// ---- A reference terminal escaper (text.h's rules) ----

// Unicode's format characters (Cf, 15.0), written out from UnicodeData.txt,
// and the line and paragraph separators.
bool invisible(uint32_t cp) {
  if (cp == 0x2028 || cp == 0x2029) return true;
  static constexpr uint32_t kCf[][2] = {
      {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& r : kCf) {
    if (cp >= r[0] && cp <= r[1]) return true;
  }
  return false;
}

std::string sanitize(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  while (!s.empty()) {
    Seq r = decode(s);
    if (r.len == 0) {
      const auto b = static_cast<uint8_t>(s[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      s.remove_prefix(1);
      continue;
    }
    if ((r.cp < 0x20 && r.cp != '\t' && r.cp != '\n') || r.cp == 0x7F) {
      out += "\\x";
      out += kHex[r.cp >> 4];
      out += kHex[r.cp & 15];
    } else if (r.cp >= 0x80 && r.cp <= 0x9F) {
      out += "\\u00";
      out += kHex[r.cp >> 4];
      out += kHex[r.cp & 15];
    } else if (invisible(r.cp)) {
      const int digits = r.cp > 0xFFFF ? 8 : 4;
      out += digits == 8 ? "\\U" : "\\u";
      for (int i = digits - 1; i >= 0; --i) out += kHex[(r.cp >> (4 * i)) & 15];
    } else {
      out.append(s.substr(0, r.len));
    }
    s.remove_prefix(r.len);
  }
  return out;
}

// True when the text is valid UTF-8 with no control character but tab and
// line break, and no invisible one.
bool terminalSafe(std::string_view s) {
  while (!s.empty()) {
    Seq r = decode(s);
    if (r.len == 0) return false;
    if (isControl(r.cp) && r.cp != '\t' && r.cp != '\n') return false;
    if (invisible(r.cp)) return false;
    s.remove_prefix(r.len);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::View(data, size);

  // The UTF-8 reading.
  size_t points = 0;
  for (std::string_view rest = text; !rest.empty(); ++points) {
    support::Rune got = support::DecodeRune(rest);
    Seq want = decode(rest);
    fuzz::Check(got.valid == (want.len != 0), "DecodeRune and the reference disagree on validity");
    if (want.len != 0) {
      fuzz::Check(got.value == want.cp && got.width == want.len, "DecodeRune reads another character");
    } else {
      fuzz::Check(got.value == 0xFFFD && got.width == 1, "an invalid byte is not U+FFFD of width 1");
    }
    rest.remove_prefix(got.width);
  }
  fuzz::Check(support::CodePoints(text) == points, "CodePoints counts otherwise");

  // %q: the reference unquoter gives the input back, and the quoted text
  // is itself safe on a terminal.
  const std::string quoted = support::Quote(text);
  auto back = unquote(quoted);
  fuzz::Check(back.has_value(), "Quote's output is not a valid quoted literal", quoted);
  fuzz::Check(*back == text, "Quote's output unquotes to other text", quoted);
  fuzz::Check(terminalSafe(quoted), "Quote's output holds a control character", quoted);

  // Sanitize: the reference's result, safe, the identity on text with
  // nothing to escape, and so nothing left to escape in its own output.
  const std::string clean = support::Sanitize(text);
  fuzz::Check(clean == sanitize(text), "Sanitize differs from the reference", clean);
  fuzz::Check(terminalSafe(clean), "Sanitize leaves a control byte", clean);
  if (terminalSafe(text)) fuzz::Check(clean == text, "Sanitize changes text that needs no escaping");
  fuzz::Check(support::Sanitize(clean) == clean, "Sanitize's output is escaped again");

  // The other helpers over the same bytes: no crash, and trimming keeps a
  // part of the text.
  const std::string trimmed = support::TrimSpace(text);
  fuzz::Check(text.find(trimmed) != std::string_view::npos, "TrimSpace gives text that is not part of the input");
  (void)support::ToLower(text);
  return 0;
}
