// The JSON reader under every decoder of the program: one record with every
// kind of value it reads (text, booleans, integers of several widths,
// doubles, times, optionals, lists, vectors, maps, nested records). The
// text is decoded whole and in pieces, both must agree, and what decodes must
// encode and decode again to the same text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "support/json.h"
#include "support/text.h"
#include "support/time.h"

namespace sj = support::json;

namespace {

using support::json::List;

struct Inner {
  std::string S;
  int64_t I = 0;
  std::optional<double> D;
  List<std::string> L;
  static constexpr auto kFields = sj::Fields(sj::Field("s", &Inner::S), sj::Field("i", &Inner::I),
                                             sj::Field("d", &Inner::D), sj::Field("l", &Inner::L));
};

struct Doc {
  std::string Str;
  bool B = false;
  int64_t I64 = 0;
  int32_t I32 = 0;
  uint64_t U64 = 0;
  uint8_t U8 = 0;
  double F = 0;
  support::Time T;
  std::optional<support::Time> OT;
  std::optional<int64_t> OI;
  std::optional<std::string> OS;
  List<int64_t> LI;
  std::vector<std::string> VS;
  std::map<std::string, int64_t> MI;
  std::map<std::string, Inner> MR;
  List<Inner> LR;
  Inner R;
  std::optional<Inner> OR;
  std::vector<std::vector<double>> VV;
  static constexpr auto kFields =
      sj::Fields(sj::Field("str", &Doc::Str), sj::Field("b", &Doc::B), sj::Field("i64", &Doc::I64),
                 sj::Field("i32", &Doc::I32), sj::Field("u64", &Doc::U64), sj::Field("u8", &Doc::U8),
                 sj::Field("f", &Doc::F), sj::Field("t", &Doc::T), sj::Field("ot", &Doc::OT, sj::kOmitAbsent),
                 sj::Field("oi", &Doc::OI), sj::Field("os", &Doc::OS), sj::Field("li", &Doc::LI),
                 sj::Field("vs", &Doc::VS, sj::kOmitEmpty), sj::Field("mi", &Doc::MI), sj::Field("mr", &Doc::MR),
                 sj::Field("lr", &Doc::LR), sj::Field("r", &Doc::R), sj::Field("or", &Doc::OR),
                 sj::Field("vv", &Doc::VV));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::View(data, size);
  Doc doc;
  fuzz::DecodeAndRoundTrip(text, static_cast<uint32_t>(size) * 2654435761u, doc);

  // The whole-text form: only white space may follow the value.
  Doc whole;
  auto r = sj::DecodeString(text, whole);
  if (r) {
    auto a = sj::Encode(doc);
    auto b = sj::Encode(whole);
    fuzz::Check(a && b && *a == *b, "DecodeString and Decode give other values");
  }

  // Any text as a string value, through the writer and back.
  std::string quoted;
  sj::AppendQuoted(quoted, text);
  std::string back;
  auto q = sj::DecodeString(quoted, back);
  fuzz::Check(q.has_value(), "a quoted string does not decode", q ? "" : q.error().Message());
  std::string requoted;
  sj::AppendQuoted(requoted, back);
  std::string again;
  fuzz::Check(sj::DecodeString(requoted, again).has_value() && again == back,
              "quote and decode change text that came out of them");
  bool utf8 = true;
  for (std::string_view rest = text; !rest.empty() && utf8;) {
    support::Rune rune = support::DecodeRune(rest);
    utf8 = rune.valid;
    rest.remove_prefix(rune.width);
  }
  if (utf8) fuzz::Check(back == text, "valid UTF-8 does not survive quote and decode");
  return 0;
}
