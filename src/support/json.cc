#include "support/json.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/byte_runs.h"
#include "support/encoding.h"
#include "support/text.h"

namespace support::json {
namespace {

// ---- UTF-8 ----

// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte
// at p does not start one (overlong forms, surrogates and values past
// U+10FFFF included). p[0] is not ASCII.
size_t validSequence(const unsigned char* p, size_t n) {
  unsigned char b = p[0];
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// ---- Runs of bytes (support/byte_runs.h) ----

// The bytes that end a run of plain string text in JSON input: a quote, a
// backslash or a control byte.
struct StringEnds {
  template <class B>
  auto operator()(B b) const {
    return (b == '"') | (b == '\\') | (b < 0x20);
  }
};
// The bytes that do not go into a string literal as they are: control
// bytes, '"', '\\', '<', '>', '&' and every byte of a multi-byte sequence.
struct NotSafe {
  template <class B>
  auto operator()(B b) const {
    return (b < 0x20) | (b >= 0x80) | (b == '"') | (b == '\\') | (b == '<') | (b == '>') | (b == '&');
  }
};

// ---- Writing ----

// Doubles as Go's encoder prints them: the shortest digits that read back as
// the same value, in fixed form when 1e-6 <= |v| < 1e21, otherwise in
// exponent form with the exponent's sign and no zero padding below 10 for
// negative exponents (1e-7, 1e+21).
void appendDouble(std::string& out, double v) {
  char buf[64];
  // The shortest digits, as d.ddddde±XX.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out.push_back(sci[n - 1]);
    } else {
      out.append(sci);
    }
    return;
  }
  // Lay the same digits out in fixed form.
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (!mant.empty() && mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(mant.size());
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  if (a == 0) {
    out.push_back('0');
    return;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out.append(digits);
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace

namespace {

// AppendQuoted's text, added to a std::string or to the writer's buffer.
template <class Out>
void appendQuoted(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.push_back('"');
  size_t start = 0;  // the first byte not yet written
  size_t i = 0;
  for (;;) {
    i += Run<NotSafe>(text.data() + i, n - i);
    if (i == n) break;
    unsigned char b = s[i];
    if (b < 0x80) {
      out.append(text.data() + start, i - start);
      switch (b) {
        case '\\':
        case '"':
          out.push_back('\\');
          out.push_back(static_cast<char>(b));
          break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t len = validSequence(s + i, n - i);
    if (len == 0) {
      out.append(text.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (len == 3 && b == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
      out.append(text.data() + start, i - start);
      out.append(s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      start = i + 3;
    }
    i += len;
  }
  out.append(text.data() + start, n - start);
  out.push_back('"');
}

// A comma, a line break and the spaces of up to 64 levels of two, and
// sixteen more bytes, so that it can be copied in whole pieces of sixteen.
constexpr char kBreak[] =
    ",\n                                                                "
    "                                                                "
    "                ";
constexpr size_t kBreakSpaces = sizeof kBreak - 1 - 2 - 16;

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) { appendQuoted(out, text); }

void detail::TextBuffer::grow(size_t more) {
  const size_t room = std::max(room_ * 2, size_ + more);
  std::unique_ptr<char[]> bigger(new char[room]);
  std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  room_ = room;
}

Writer::Writer(int indent) : indent_(indent) {}

void Writer::SpillTo(size_t piece, std::function<Result<void>(std::string_view)> sink) {
  piece_ = piece;
  sink_ = std::move(sink);
}

void Writer::spill() {
  if (!error_) {
    if (auto r = sink_(Text()); !r) error_ = r.error();
  }
  out_.clear();
}

Result<void> Writer::Flush() {
  if (sink_ && out_.size() > 0) spill();
  if (error_) return *error_;
  return {};
}

void Writer::lineBreak(size_t depth, bool comma) {
  size_t spaces = depth * static_cast<size_t>(indent_);
  const size_t first = std::min(spaces, kBreakSpaces);
  // In whole pieces of sixteen, which the compiler copies without a call.
  const char* from = kBreak + (comma ? 0 : 1);
  const size_t n = (comma ? 2 : 1) + first;
  char* to = out_.room(n + 16);
  for (size_t k = 0; k < n; k += 16) std::memcpy(to + k, from + k, 16);
  out_.commit(n);
  for (spaces -= first; spaces > 0;) {
    const size_t more = std::min(spaces, kBreakSpaces);
    out_.append(kBreak + 2, more);
    spaces -= more;
  }
}

void Writer::beforeValue() {
  if (sink_ && out_.size() >= piece_) spill();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  const bool comma = !l.empty;
  l.empty = false;
  if (indent_ > 0) {
    lineBreak(stack_.size(), comma);
  } else if (comma) {
    out_.push_back(',');
  }
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({false, true});
}

void Writer::EndObject() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && indent_ > 0) lineBreak(stack_.size(), false);
  out_.push_back('}');
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({true, true});
}

void Writer::EndArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && indent_ > 0) lineBreak(stack_.size(), false);
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  beforeValue();
  appendQuoted(out_, key);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  after_key_ = true;
}

void Writer::QuotedKey(std::string_view quoted) {
  beforeValue();
  out_.append(quoted.substr(0, quoted.size() - (indent_ > 0 ? 0 : 1)));
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::Instant(const Time& t) {
  beforeValue();
  char text[kRFC3339Room + 2];
  text[0] = '"';
  const size_t n = FormatRFC3339To(text + 1, t);
  text[n + 1] = '"';
  out_.append(text, n + 2);
}

void Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Double(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    if (!error_) {
      error_ = Error(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
    }
    out_.append("null");
    return;
  }
  std::string text;
  appendDouble(text, v);
  out_.append(text);
}

void Writer::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

std::string Writer::Take() {
  std::string s(out_.data(), out_.size());
  out_.clear();
  stack_.clear();
  after_key_ = false;
  return s;
}

Result<size_t> StringSource::Read(char* buf, size_t n) {
  size_t k = std::min(n, text_.size());
  std::memcpy(buf, text_.data(), k);
  text_.remove_prefix(k);
  return k;
}

namespace detail {

// ---- Numbers ----

bool ParseInt64(std::string_view text, int64_t& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseUint64(std::string_view text, uint64_t& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc()) return r.ptr == text.data() + text.size();
  if (r.ec != std::errc::result_out_of_range) return false;
  // Too large is an error; too small reads as zero or a subnormal.
  std::string copy(text);
  errno = 0;
  double v = std::strtod(copy.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(v)) return false;
  if (std::fabs(v) == HUGE_VAL) return false;
  out = v;
  return true;
}

// ---- Records ----

namespace {

// Folds letter case the way keys are compared: ASCII letters to upper case,
// and the few other characters whose case partners are ASCII letters
// (U+017F long s, U+212A Kelvin sign, U+0131 dotless i, U+0130 dotted I)
// to those letters. Other characters stay as they are and can never match an
// ASCII key.
void foldKey(std::string_view key, std::string& out) {
  out.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b));
      ++i;
      continue;
    }
    if (i + 1 < n && b == 0xC5 && s[i + 1] == 0xBF) {
      out.push_back('S');
      i += 2;
    } else if (i + 1 < n && b == 0xC4 && (s[i + 1] == 0xB0 || s[i + 1] == 0xB1)) {
      out.push_back('I');
      i += 2;
    } else if (i + 2 < n && b == 0xE2 && s[i + 1] == 0x84 && s[i + 2] == 0xAA) {
      out.push_back('K');
      i += 3;
    } else {
      out.push_back(static_cast<char>(b));
      ++i;
    }
  }
}

}  // namespace

void RecordInfo::Add(std::string_view key, void* (*locate)(void*), const TypeOps* ops) {
  RecordField f{key, {}, locate, ops};
  foldKey(key, f.folded);
  fields_.push_back(std::move(f));
}

const RecordField* RecordInfo::Find(std::string_view key, const RecordField* last) const {
  auto exact = [key](const RecordField& f) {
    return f.key.size() == key.size() && std::memcmp(f.key.data(), key.data(), key.size()) == 0;
  };
  if (last != nullptr && last + 1 < fields_.data() + fields_.size() && exact(last[1])) return last + 1;
  for (const RecordField& f : fields_) {
    if (exact(f)) return &f;
  }
  thread_local std::string folded;
  foldKey(key, folded);
  for (const RecordField& f : fields_) {
    if (f.folded == folded) return &f;
  }
  return nullptr;
}

// ---- The handler ----

namespace {

void skipNull(Decoder&, void*) {}
void skipBool(Decoder&, void*, bool) {}
void skipText(Decoder&, void*, std::string_view) {}
void skipComposite(Decoder& d, void*) { d.PushSkip(); }
std::string skipName() { return "value"; }

// Where values go that nothing wants: unknown keys.
constexpr TypeOps kSkipOps = {&skipName, &skipNull, &skipBool, &skipText, &skipText, &skipComposite, &skipComposite};

}  // namespace

void Decoder::TypeError(std::string_view got, const std::string& want) {
  if (error_) return;
  std::string p = path();
  std::string msg = "json: cannot unmarshal ";
  msg.append(got);
  if (p.empty()) {
    msg += " into value";
  } else {
    msg += " into field \"" + p + "\"";
  }
  msg += " of type " + want;
  error_ = Error(std::move(msg));
}

void Decoder::Fail(Error err) {
  if (!error_) error_ = std::move(err);
}

void Decoder::PushRecord(void* record, const RecordInfo& info) {
  Frame& f = frames_.emplace_back();
  f.kind = FrameKind::kRecord;
  f.target = record;
  f.info = &info;
}

void Decoder::PushList(void* list, const ListOps& ops) {
  ops.reset(list);
  Frame& f = frames_.emplace_back();
  f.kind = FrameKind::kList;
  f.target = list;
  f.info = &ops;
}

void Decoder::PushMap(void* map, const MapOps& ops) {
  Frame& f = frames_.emplace_back();
  f.kind = FrameKind::kMap;
  f.target = map;
  f.info = &ops;
}

void Decoder::PushSkip() {
  if (skipping()) {
    ++frames_.back().depth;
    return;
  }
  Frame& f = frames_.emplace_back();
  f.kind = FrameKind::kSkip;
  f.depth = 1;
}

std::string Decoder::path() const {
  std::string p;
  for (const Frame& f : frames_) {
    std::string_view part;
    if (f.kind == FrameKind::kRecord && f.field != nullptr) {
      part = f.field->key;
    } else if (f.kind == FrameKind::kMap) {
      part = f.key;
    } else {
      continue;
    }
    if (!p.empty()) p.push_back('.');
    p.append(part);
  }
  return p;
}

Decoder::Slot Decoder::next() {
  if (frames_.empty()) return root_;
  Frame& f = frames_.back();
  if (f.kind == FrameKind::kList) {
    const auto* ops = static_cast<const ListOps*>(f.info);
    if (ops->hand_out != nullptr) {
      handOut(f);
      f.pending = true;
    }
    return {ops->append(f.target), ops->elem};
  }
  return f.slot;
}

void Decoder::handOut(Frame& f) {
  const auto* ops = static_cast<const ListOps*>(f.info);
  if (ops->hand_out == nullptr || !f.pending) return;
  f.pending = false;
  // After an error the outcome is that error: nothing more is handed out.
  if (error_ || stopped_) return;
  if (auto r = ops->hand_out(f.target); !r) {
    Fail(std::move(r).error());
    stopped_ = true;
  }
}

std::string_view Decoder::clean(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  for (;;) {
    i += Run<NotASCII>(text + i, length - i);
    if (i == length) return {text, length};
    size_t len = validSequence(s + i, length - i);
    if (len == 0) break;
    i += len;
  }
  scratch_.assign(text, i);
  while (i < length) {
    if (s[i] < 0x80) {
      scratch_.push_back(static_cast<char>(s[i++]));
      continue;
    }
    size_t len = validSequence(s + i, length - i);
    if (len == 0) {
      scratch_.append(kReplacement);
      ++i;
    } else {
      scratch_.append(text + i, len);
      i += len;
    }
  }
  return scratch_;
}

bool Decoder::Null() {
  if (skipping()) return true;
  Slot s = next();
  s.ops->null(*this, s.target);
  return !stopped_;
}

bool Decoder::Bool(bool b) {
  if (skipping()) return true;
  Slot s = next();
  s.ops->boolean(*this, s.target, b);
  return !stopped_;
}

// Numbers arrive as text (RawNumber); these are never called.
bool Decoder::Int(int) { return true; }
bool Decoder::Uint(unsigned) { return true; }
bool Decoder::Int64(int64_t) { return true; }
bool Decoder::Uint64(uint64_t) { return true; }
bool Decoder::Double(double) { return true; }

bool Decoder::RawNumber(const char* text, unsigned length, bool) {
  if (skipping()) return true;
  Slot s = next();
  s.ops->number(*this, s.target, std::string_view(text, length));
  return !stopped_;
}

bool Decoder::String(const char* text, unsigned length, bool) {
  if (skipping()) return true;
  Slot s = next();
  s.ops->string(*this, s.target, clean(text, length));
  return !stopped_;
}

bool Decoder::StartObject() { return open(false); }

// An object or array begins: one level deeper, inside a skipped value or as
// the next value of the frame in progress.
bool Decoder::open(bool array) {
  if (++depth_ > kMaxDepth) {
    too_deep_ = true;
    return false;
  }
  if (skipping()) {
    ++frames_.back().depth;
    return true;
  }
  Slot s = next();
  if (array) {
    s.ops->begin_array(*this, s.target);
  } else {
    s.ops->begin_object(*this, s.target);
  }
  return !stopped_;
}

bool Decoder::Key(const char* text, unsigned length, bool) {
  Frame& f = frames_.back();
  if (f.kind == FrameKind::kRecord) {
    const RecordField* field = static_cast<const RecordInfo*>(f.info)->Find(clean(text, length), f.field);
    f.field = field;
    f.slot = field != nullptr ? Slot{field->locate(f.target), field->ops} : Slot{nullptr, &kSkipOps};
  } else if (f.kind == FrameKind::kMap) {
    const auto* ops = static_cast<const MapOps*>(f.info);
    f.key.assign(clean(text, length));
    f.slot = Slot{ops->entry(f.target, f.key), ops->elem};
  }
  return true;
}

bool Decoder::EndObject(unsigned) {
  --depth_;
  Frame& f = frames_.back();
  if (f.kind == FrameKind::kSkip && --f.depth > 0) return true;
  if (f.kind == FrameKind::kList) handOut(f);
  frames_.pop_back();
  return !stopped_;
}

bool Decoder::StartArray() { return open(true); }

bool Decoder::EndArray(unsigned) { return EndObject(0); }

// ---- Input ----

namespace {

int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = HexDigitValue(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The parser's input: bytes pulled from a Source into a buffer as the parser
// asks for them (Peek/Take/Tell). Before the parser sees them, \u escapes of
// UTF-16 surrogates that are not part of a proper pair are turned into
// \ufffd in place, so a lone surrogate reads as U+FFFD instead of failing.
class InputStream {
 public:
  using Ch = char;
  static constexpr size_t kSize = 64 * 1024;
  static constexpr size_t kLookback = 64;

  explicit InputStream(Source& src) : src_(src), buf_(new char[kSize]), cap_(kSize) {
    cur_ = ready_ = end_ = buf_.get();
  }

  Ch Peek() {
    if (__builtin_expect(cur_ == ready_, 0) && !fill()) return '\0';
    return *cur_;
  }
  Ch Take() {
    if (__builtin_expect(cur_ == ready_, 0) && !fill()) return '\0';
    return *cur_++;
  }
  size_t Tell() const { return base_ + static_cast<size_t>(cur_ - buf_.get()); }

  // Output side of RapidJSON's stream concept; unused when not parsing in place.
  Ch* PutBegin() {
    assert(false);
    return nullptr;
  }
  void Put(Ch) { assert(false); }
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // Steps past the run of plain string text that comes next, up to a
  // quote, a backslash, a control byte or the end of the input, handing it
  // to `put` in one or more pieces.
  template <class Put>
  void TakeStringRun(Put put) {
    for (;;) {
      const size_t n = Run<StringEnds>(cur_, static_cast<size_t>(ready_ - cur_));
      if (n > 0) {
        put(cur_, n);
        cur_ += n;
      }
      if (cur_ < ready_ || !fill()) return;
    }
  }
  // Steps past white space.
  void SkipSpace() {
    for (;;) {
      while (cur_ < ready_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) ++cur_;
      if (cur_ < ready_ || !fill()) return;
    }
  }

  // The next byte, or -1 at the end of the input.
  int PeekByte() {
    if (cur_ == ready_ && !fill()) return -1;
    return static_cast<unsigned char>(*cur_);
  }
  // The byte k places before the next one, or -1 when it is gone.
  int Before(size_t k) const {
    if (static_cast<size_t>(cur_ - buf_.get()) < k) return -1;
    return static_cast<unsigned char>(cur_[-static_cast<ptrdiff_t>(k)]);
  }
  // The bytes from input offset `from` up to the next one, when they are
  // still in the buffer.
  std::optional<std::string> TextFrom(size_t from) const {
    if (from < base_ || from > Tell()) return std::nullopt;
    return std::string(buf_.get() + (from - base_), cur_);
  }
  const std::optional<Error>& readError() const { return err_; }

 private:
  bool fill();
  void scan();
  // 1 when the bytes at p (up to e) begin \uDC00-\uDFFF, 0 when they do not,
  // -1 when more bytes are needed to tell.
  static int lowSurrogateAt(const char* p, const char* e);

  Source& src_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  char* cur_;    // next byte for the parser
  char* ready_;  // end of the bytes whose escapes are settled
  char* end_;    // end of the bytes read
  size_t base_ = 0;  // offset in the input of buf_[0]
  bool eof_ = false;
  std::optional<Error> err_;
};

// The parser skips white space through this, found for InputStream ahead
// of its own byte-by-byte loop.
[[maybe_unused]] void SkipWhitespace(InputStream& in) { in.SkipSpace(); }

int InputStream::lowSurrogateAt(const char* p, const char* e) {
  ptrdiff_t n = e - p;
  if (n >= 1 && p[0] != '\\') return 0;
  if (n >= 2 && p[1] != 'u') return 0;
  for (ptrdiff_t i = 2; i < 6 && i < n; ++i) {
    if (HexDigitValue(p[i]) < 0) return 0;
  }
  if (n < 6) return -1;
  int cp = hex4(p + 2);
  return cp >= 0xDC00 && cp <= 0xDFFF ? 1 : 0;
}

void InputStream::scan() {
  char* p = ready_;
  char* e = end_;
  while (p < e) {
    auto* q = static_cast<char*>(std::memchr(p, '\\', static_cast<size_t>(e - p)));
    if (q == nullptr) {
      p = e;
      break;
    }
    ptrdiff_t avail = e - q;
    if (avail < 2 || (q[1] == 'u' && avail < 6)) {
      // Wait for the rest of the escape, unless there is no more.
      p = eof_ ? e : q;
      break;
    }
    if (q[1] != 'u') {
      p = q + 2;
      continue;
    }
    int cp = hex4(q + 2);
    if (cp < 0xD800 || cp > 0xDFFF) {  // also a bad escape, which the parser reports
      p = q + 2;
      continue;
    }
    if (cp <= 0xDBFF) {
      int low = lowSurrogateAt(q + 6, e);
      if (low < 0 && !eof_) {
        p = q;
        break;
      }
      if (low == 1) {
        p = q + 12;
        continue;
      }
    }
    std::memcpy(q + 2, "fffd", 4);
    p = q + 6;
  }
  ready_ = p;
}

bool InputStream::fill() {
  for (;;) {
    scan();
    if (cur_ < ready_) return true;
    if (eof_) return false;
    // Move what is still needed to the front, keeping a few bytes already
    // read for error messages.
    char* b = buf_.get();
    size_t keep = std::min(kLookback, static_cast<size_t>(cur_ - b));
    char* from = cur_ - keep;
    if (from > b) {
      size_t shift = static_cast<size_t>(from - b);
      std::memmove(b, from, static_cast<size_t>(end_ - from));
      base_ += shift;
      cur_ -= shift;
      ready_ -= shift;
      end_ -= shift;
    }
    if (end_ == b + cap_) {
      std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
      std::memcpy(bigger.get(), b, cap_);
      cur_ = bigger.get() + (cur_ - b);
      ready_ = bigger.get() + (ready_ - b);
      end_ = bigger.get() + (end_ - b);
      buf_ = std::move(bigger);
      cap_ *= 2;
      b = buf_.get();
    }
    auto n = src_.Read(end_, static_cast<size_t>(b + cap_ - end_));
    if (!n) {
      err_ = std::move(n).error();
      eof_ = true;
    } else if (*n == 0) {
      eof_ = true;
    } else {
      end_ += *n;
    }
  }
}

// A byte as the syntax errors show it: 'x', '"', '\'', '\n', '\x01'.
std::string quoteChar(int c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  char32_t r = static_cast<char32_t>(c);
  std::string utf8;
  if (r < 0x80) {
    utf8.push_back(static_cast<char>(r));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (r >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
  std::string q = Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

Error syntaxError(const rapidjson::ParseResult& res, InputStream& in, bool whole) {
  int c = in.PeekByte();
  if (c < 0) {
    if (whole) return Error("unexpected end of JSON input");
    return Error(res.Code() == rapidjson::kParseErrorDocumentEmpty ? "EOF" : "unexpected EOF");
  }
  std::string what = "invalid character " + quoteChar(c);
  switch (res.Code()) {
    case rapidjson::kParseErrorValueInvalid: {
      // Inside true, false or null, after a minus sign, or at the start.
      std::string word;
      for (size_t k = 1; k <= 4; ++k) {
        int p = in.Before(k);
        if (p < 'a' || p > 'z') break;
        word.insert(word.begin(), static_cast<char>(p));
      }
      for (const char* lit : {"true", "false", "null"}) {
        std::string_view l(lit);
        if (!word.empty() && word.size() < l.size() && l.substr(0, word.size()) == word) {
          return Error(what + " in literal " + std::string(l) + " (expecting " + quoteChar(l[word.size()]) + ")");
        }
      }
      if (word.empty() && in.Before(1) == '-') return Error(what + " in numeric literal");
      return Error(what + " looking for beginning of value");
    }
    case rapidjson::kParseErrorDocumentEmpty: return Error(what + " looking for beginning of value");
    case rapidjson::kParseErrorObjectMissName: return Error(what + " looking for beginning of object key string");
    case rapidjson::kParseErrorObjectMissColon: return Error(what + " after object key");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return Error(what + " after object key:value pair");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return Error(what + " after array element");
    case rapidjson::kParseErrorStringEscapeInvalid:
      // At the byte itself for a control character, at the backslash for a
      // bad escape.
      if (res.Offset() == in.Tell()) return Error(what + " in string literal");
      return Error(what + " in string escape code");
    case rapidjson::kParseErrorStringMissQuotationMark: return Error(what + " in string literal");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return Error(what + " in \\u hexadecimal character escape");
    case rapidjson::kParseErrorNumberMissFraction: return Error(what + " after decimal point in numeric literal");
    case rapidjson::kParseErrorNumberMissExponent: return Error(what + " in exponent of numeric literal");
    default: return Error(what);
  }
}

}  // namespace
}  // namespace detail
}  // namespace support::json

// The parser copies a string's bytes one at a time through the stream's
// Peek and Take, and skips that only for its own in-memory streams: for
// ours, the run of plain text up to the next quote, backslash or control
// byte is found a word at a time and copied at once.
template <>
template <>
inline void
rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ScanCopyUnescapedString(
    support::json::detail::InputStream& is, StackStream<char>& os) {
  is.TakeStringRun(
      [&os](const char* p, size_t n) { std::memcpy(os.Push(static_cast<rapidjson::SizeType>(n)), p, n); });
}

namespace support::json {
namespace detail {

Result<void> DecodeValue(Source& src, void* out, const TypeOps* ops, bool whole) {
  InputStream in(src);
  Decoder handler(out, ops);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult res = reader.Parse<kFlags>(in, handler);
  if (handler.stopped()) return *handler.error();
  if (in.readError()) return *in.readError();
  if (res.IsError() && res.Code() == rapidjson::kParseErrorNumberTooBig) {
    // The parser gives up on numbers past the range of a double. Such a
    // number is still a number: hand it to its destination, which reports
    // it for any type that cannot hold it. Only the last kLookback bytes
    // are sure to be kept however the bytes arrived: a longer number is
    // reported without its text, so the error does not depend on that.
    std::optional<std::string> text;
    if (in.Tell() - res.Offset() <= InputStream::kLookback) text = in.TextFrom(res.Offset());
    if (!text) return Error("json: number out of range");
    for (int c = in.PeekByte(); (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
         c = in.PeekByte()) {
      text->push_back(in.Take());
    }
    if (in.readError()) return *in.readError();
    handler.RawNumber(text->data(), static_cast<unsigned>(text->size()), true);
    if (handler.error()) return *handler.error();
    return Error("json: number " + *text + " out of range");
  }
  // The parser recurses per level: a hostile nesting must not exhaust the stack.
  if (handler.tooDeep()) return Error("exceeded max depth");
  if (res.IsError()) return syntaxError(res, in, whole);
  if (whole) {
    for (;;) {
      int c = in.PeekByte();
      if (c < 0) break;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return Error("invalid character " + quoteChar(c) + " after top-level value");
      }
      in.Take();
    }
    if (in.readError()) return *in.readError();
  }
  if (handler.error()) return *handler.error();
  return {};
}

}  // namespace detail
}  // namespace support::json
