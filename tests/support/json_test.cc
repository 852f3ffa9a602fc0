/*
 * Pins down the exact text the JSON writer produces and the values and error messages the reader
 * gives back. Small record types list their keys in a static kFields table that serves both
 * directions; the tests encode such records whole or in pieces, and decode them from a string or
 * from a Source that may deliver a few bytes at a time. One table of special characters feeds the
 * writing and the reading tests alike, so both sides must agree on it. Streamed lists are checked
 * through callbacks that collect what they are handed during the decoding.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using support::Time;
using support::json::Field;
using support::json::Fields;
using support::json::kOmitAbsent;
using support::json::kOmitEmpty;
using support::json::List;

// Serves as a nested record, a list element and a map value. Tests build it with braces, as in
// {"k", 1}, so the order of the members matters.
struct Inner {
  std::string Name;
  int64_t Count = 0;
  static constexpr auto kFields = Fields(Field("name", &Inner::Name), Field("count", &Inner::Count));
};

// Brings together the kinds of member the tests need, from plain text to lists of records. The
// expected texts follow the order of kFields, so moving a key there changes what the writer must
// produce.
struct Outer {
  std::string ID;
  int64_t Replicas = 0;
  double Ratio = 0;
  bool On = false;
  std::optional<int64_t> Exit;
  std::optional<Time> Started;
  List<std::string> Tags;
  std::map<std::string, std::string> Env;
  Inner Child;
  List<Inner> Kids;
  Time Created;
  std::string Note;
  uint16_t Port = 0;
  // The two optionals differ on purpose: an absent `exit` is written as null, an absent `started`
  // is left out. `port` is 16 bits wide, which gives the range tests a small limit: 65535 fits and
  // 65536 does not.
  static constexpr auto kFields =
      Fields(Field("id", &Outer::ID), Field("replicas", &Outer::Replicas), Field("ratio", &Outer::Ratio),
             Field("on", &Outer::On), Field("exit", &Outer::Exit), Field("started", &Outer::Started, kOmitAbsent),
             Field("tags", &Outer::Tags), Field("env", &Outer::Env, kOmitEmpty), Field("child", &Outer::Child),
             Field("kids", &Outer::Kids), Field("created", &Outer::Created), Field("note", &Outer::Note, kOmitEmpty),
             Field("port", &Outer::Port, kOmitEmpty));
};

// A listing of Inner read element by element.
struct KidStream {
  // Elements go to the callback in `each`, which the tests set before decoding. Afterwards
  // `present` tells whether an array was found and `count` how many elements were handed out.
  support::json::Each<Inner> Kids;
  static constexpr auto kFields = Fields(Field("kids", &KidStream::Kids));
};

// A listing of Outer read element by element.
struct OuterStream {
  support::json::Each<Outer> Items;
  static constexpr auto kFields = Fields(Field("items", &OuterStream::Items));
};

// Two keys that differ only in letter case, and keys reached only by folding.
struct Folding {
  // The folding test fills its expected values with braces in this order: Lower, Upper, Kind,
  // Size, ID. In kFields "name" comes before "NAME", and that decides where a key such as "Name"
  // goes, which equals neither exactly.
  std::string Lower;
  std::string Upper;
  std::string Kind;
  std::string Size;
  std::string ID;
  static constexpr auto kFields =
      Fields(Field("name", &Folding::Lower), Field("NAME", &Folding::Upper), Field("kind", &Folding::Kind),
             Field("size", &Folding::Size), Field("id", &Folding::ID));
};

}  // namespace

namespace support::json {
namespace {

// Returns empty text when the encoding fails, after recording the failure, so the caller's
// comparison can still run. The message after EXPECT_TRUE is evaluated only on failure, when there
// is an error to read.
std::string encoded(const auto& v, int indent = 0) {
  auto r = Encode(v, indent);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : std::string();
}

// Hands out its text a few bytes per read, as a slow network does.
class TrickleSource : public Source {
 public:
  // `step` is the most one read gives and must be above zero, because a read of 0 bytes stands for
  // the end of the text.
  TrickleSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads_;
    // The smallest of the room, the step and what is left. Ten bytes with a step of 7 come as 7,
    // then 3, then 0 for the end, provided the buffer has room.
    size_t k = std::min({n, step_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // Counts the bytes handed out, not those parsed, so a test can bound how far the reader went
  // past the value it was asked for.
  size_t consumed() const { return pos_; }
  int reads() const { return reads_; }

 private:
  std::string text_;
  size_t step_;
  size_t pos_ = 0;
  int reads_ = 0;
};

TEST(JSONWriteTest, EscapesStrings) {
  struct Case {
    const char* in;
    const char* out;
  };
  static constexpr Case kCases[] = {
      {"plain text", R"("plain text")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
      {"\b\f", R"("\b\f")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"del\x7f/", "\"del\x7f/\""},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      // Each byte that is not valid UTF-8 becomes one U+FFFD.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    // The input is read as a C string and ends at its first zero byte, so a case with a NUL inside
    // cannot be put in this table.
    EXPECT_EQ(encoded(std::string(c.in)), c.out);
  }
  // Keys are escaped the same way.
  std::map<std::string, int> m{{"<k>", 1}};
  EXPECT_EQ(encoded(m), R"({"\u003ck\u003e":1})");
}

// Texts long enough to be scanned in pieces, with one byte that must be
// escaped (or a sequence that must be checked) at every place, in short and
// long texts, at the start, at the end and across the pieces' edges.
struct Special {
  const char* raw;      // in the text
  const char* written;  // as the writer puts it
  const char* read;     // as the reader gives back `written`
};
constexpr Special kSpecials[] = {
    {"\"", R"(\")", "\""},
    {"\\", R"(\\)", "\\"},
    {"\n", R"(\n)", "\n"},
    {"\x01", R"(\u0001)", "\x01"},
    {"\x1f", R"(\u001f)", "\x1f"},
    {"<", R"(\u003c)", "<"},
    {">", R"(\u003e)", ">"},
    {"&", R"(\u0026)", "&"},
    {" ", " ", " "},
    {"\x7f", "\x7f", "\x7f"},
    {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\xe2\x80\xa8", R"(\u2028)", "\xe2\x80\xa8"},
    {"\xff", R"(\ufffd)", "\xef\xbf\xbd"},
};

TEST(JSONWriteTest, EscapesAtEveryPlaceOfALongText) {
  for (const Special& sp : kSpecials) {
    // Counts the plain letters only; the special text is added to them. The values lie on both
    // sides of 16 and 32, so a scan that works in blocks of such sizes meets the special byte
    // inside a block, at its edge and in the remainder.
    for (size_t length : {1, 15, 16, 17, 31, 33, 40}) {
      // The bound is inclusive so that the special also comes last. With length 16, at = 0 puts it
      // before 16 b's and at = 16 puts it after 16 a's.
      for (size_t at = 0; at <= length; ++at) {
        const std::string before(at, 'a'), after(length - at, 'b');
        SCOPED_TRACE(std::string(sp.written) + " after " + std::to_string(at) + " of " + std::to_string(length));
        EXPECT_EQ(encoded(before + sp.raw + after), "\"" + before + sp.written + after + "\"");
        // Plain text around it, and the text alone.
        EXPECT_EQ(encoded(before + after), "\"" + before + after + "\"");
      }
    }
  }
}

TEST(JSONWriteTest, FormatsNumbersAsGoDoes) {
  struct Case {
    double in;
    const char* out;
  };
  // The digits are the fewest that read back as the same double. Plain notation holds from
  // 0.000001 up to, but not including, 1e21; outside that the exponent form is used, without
  // padding: 1e-7, not 1e-07. 123456789012345678901 keeps 17 digits and is filled up with zeros.
  // Negative zero keeps its sign.
  static constexpr Case kCases[] = {
      {12.5, "12.5"},
      {100, "100"},
      {0, "0"},
      {-0.0, "-0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-3e-300, "-3e-300"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(encoded(c.in), c.out);
  }
  EXPECT_EQ(encoded(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // Through a double this value would come out as 18446744073709551616, so the check shows that
  // integers are written from their own type.
  EXPECT_EQ(encoded(std::numeric_limits<uint64_t>::max()), "18446744073709551615");

  // JSON has no way to write NaN or an infinity. The bad number stands second, so the whole
  // encoding must fail even though a good element came before it.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto r = Encode(std::vector<double>{1, bad});
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 can match only at the start, which makes this a test for the prefix;
    // the text after it is left open.
    EXPECT_EQ(r.error().Message().rfind("json: unsupported value: ", 0), 0u) << r.error().Message();
  }
}

TEST(JSONWriteTest, IndentsWithEmptyContainersKeptShort) {
  Outer o;
  o.ID = "a1";
  o.Tags = {"x", "y"};
  // Marks the empty list as one that came from an array, so it is written as [] instead of null.
  o.Kids.MarkPresent();
  o.Exit = 0;
  // Five keys need a second look here: `exit` appears because the optional holds 0, whereas
  // `started`, `env`, `note` and `port` are missing because their rules leave out absent or empty
  // values.
  EXPECT_EQ(encoded(o, 2), R"({
  "id": "a1",
  "replicas": 0,
  "ratio": 0,
  "on": false,
  "exit": 0,
  "tags": [
    "x",
    "y"
  ],
  "child": {
    "name": "",
    "count": 0
  },
  "kids": [],
  "created": "0001-01-01T00:00:00Z"
})");
  EXPECT_EQ(encoded(std::map<std::string, int>{}, 2), "{}");
  // A plain vector carries no mark of presence, so an empty one is written as [] without further
  // ado, and stays on one line even when indented.
  EXPECT_EQ(encoded(std::vector<std::vector<int>>{{}, {1}}, 2), "[\n  [],\n  [\n    1\n  ]\n]");
}

TEST(JSONWriteTest, IndentsDeepNesting) {
  // Deeper than the prepared indentation reaches (64 levels of two spaces).
  std::string want = "1";
  Writer w(2);
  // Opens all the arrays first; the loop below closes them one by one and builds the expected text
  // from the inside out at the same time.
  for (int depth = 0; depth < 70; ++depth) w.BeginArray();
  w.Int(1);
  for (int depth = 70; depth > 0; --depth) {
    // Contents sit two spaces per level deep and the closing bracket one level less. At depth 70
    // the 1 gets 140 spaces and its bracket 138; at depth 1 they get 2 and 0.
    const std::string inner(static_cast<size_t>(depth) * 2, ' '), outer(static_cast<size_t>(depth - 1) * 2, ' ');
    want = "[\n" + inner + want + "\n" + outer + "]";
    w.EndArray();
  }
  EXPECT_EQ(w.Take(), want);
}

TEST(JSONWriteTest, EncodesPieceByPiece) {
  Outer o;
  o.ID = "a1";
  o.Tags = {"x", "y"};
  o.Kids = {{"k", 1}, {"l", 2}, {"m", 3}};
  for (int indent : {0, 2}) {
    // One byte and 16 bytes force many pieces, while a megabyte is more than the whole text and
    // must give a single one.
    for (size_t piece : {size_t{1}, size_t{16}, size_t{1} << 20}) {
      SCOPED_TRACE("indent " + std::to_string(indent) + ", pieces of " + std::to_string(piece));
      std::vector<std::string> pieces;
      auto r = EncodeTo(
          o, indent,
          [&](std::string_view p) -> Result<void> {
            // The piece is a view of bytes owned elsewhere, so it is copied here instead of being
            // kept as a view after the callback returns.
            pieces.emplace_back(p);
            return {};
          },
          piece);
      ASSERT_TRUE(r) << r.error().Message();
      std::string whole;
      for (const std::string& p : pieces) whole += p;
      EXPECT_EQ(whole, encoded(o, indent));
      // Ties the number of pieces to the size asked for: there is more than one exactly when the
      // text is longer than a piece. This catches a writer that ignores the size and hands on
      // everything at the end.
      EXPECT_EQ(pieces.size() > 1, piece < whole.size());
    }
  }

  // The sink's failure ends the handing on; so does a value JSON cannot hold.
  int calls = 0;
  auto failed = EncodeTo(
      o, 0,
      [&](std::string_view) -> Result<void> {
        ++calls;
        return Error("disk full");
      },
      8);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");
  // With pieces of 8 bytes most of the record is still to come when the sink fails, yet the sink
  // must not be called again.
  EXPECT_EQ(calls, 1);
  o.Ratio = std::nan("");
  // This sink accepts whatever it gets, so the error can only come from the value.
  failed = EncodeTo(o, 0, [](std::string_view) -> Result<void> { return {}; }, 8);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "json: unsupported value: NaN");
}

TEST(JSONWriteTest, OmitsAndNullsByRule) {
  Outer o;
  // Absent optional without a rule is null; with kOmitAbsent it is left out.
  // A list that never came from an array is null; empty text, map and 0
  // marked kOmitEmpty are left out.
  EXPECT_EQ(encoded(o), R"({"id":"","replicas":0,"ratio":0,"on":false,"exit":null,"tags":null,)"
                        R"("child":{"name":"","count":0},"kids":null,"created":"0001-01-01T00:00:00Z"})");

  // Once an optional holds something it is written, even if that is 0 or the zero time. Omission
  // depends on absence here, not on the value.
  o.Exit = 0;
  o.Started = Time{};
  o.Tags.MarkPresent();
  // Keys come out in the byte order of std::map, capitals before small letters: A, B, a. The keys
  // A and a remain two entries.
  o.Env = {{"B", "2"}, {"A", "1"}, {"a", "0"}};
  o.Note = "n";
  o.Port = 8080;
  // The offset and the fraction are kept as given, not turned into UTC. The result is used without
  // a check, so the text has to be one that parses.
  o.Created = *ParseRFC3339("2026-03-01T09:30:00.25+01:00");
  EXPECT_EQ(encoded(o), R"({"id":"","replicas":0,"ratio":0,"on":false,"exit":0,"started":"0001-01-01T00:00:00Z",)"
                        R"("tags":[],"env":{"A":"1","B":"2","a":"0"},"child":{"name":"","count":0},"kids":null,)"
                        R"("created":"2026-03-01T09:30:00.25+01:00","note":"n","port":8080})");
}

TEST(JSONReadTest, RoundTripsARecord) {
  // Written just as the writer would write it, without spaces and with the keys in the order of
  // kFields, because the last check compares the encoded record with this very text.
  const std::string text =
      R"({"id":"a1","replicas":3,"ratio":0.5,"on":true,"exit":0,"started":"2026-03-01T09:30:00Z",)"
      R"("tags":[],"env":{"K":"v"},"child":{"name":"c","count":2},)"
      R"("kids":[{"name":"k1","count":1},{"name":"k2","count":-2}],)"
      R"("created":"2026-03-01T09:30:00.5-07:00","note":"n","port":65535})";
  Outer o;
  ASSERT_TRUE(DecodeString(text, o).has_value());
  EXPECT_EQ(o.Replicas, 3);
  ASSERT_TRUE(o.Exit.has_value());
  EXPECT_EQ(*o.Exit, 0);
  // An empty array must leave its mark, or it would be written back as null and the round trip
  // would break.
  EXPECT_TRUE(o.Tags.present);
  ASSERT_EQ(o.Kids.size(), 2u);
  EXPECT_EQ(o.Kids[1].Count, -2);
  // The offset is in seconds, negative to the west: -07:00 is -25200.
  EXPECT_EQ(o.Created.offset_seconds, -7 * 3600);
  EXPECT_EQ(encoded(o), text);
}

TEST(JSONReadTest, MatchesKeysExactlyFirstThenFoldingCase) {
  struct Case {
    const char* in;
    Folding want;
  };
  // The wanted values are listed as Lower, Upper, Kind, Size, ID. An exact match goes first: in
  // the case with "nAmE" and "NAME", the former folds to Lower and the latter hits Upper exactly.
  // The Kelvin sign counts as k, the long s as s and the dotless i as i.
  static const Case kCases[] = {
      {R"({"name":"a"})", {"a", "", "", "", ""}},
      {R"({"NAME":"b"})", {"", "b", "", "", ""}},
      // Neither key exactly: the first member that folds the same.
      {R"({"Name":"c"})", {"c", "", "", "", ""}},
      {R"({"nAmE":"c","NAME":"d"})", {"c", "d", "", "", ""}},
      // The later of two keys for one member wins.
      {R"({"kind":"x","KIND":"y"})", {"", "", "y", "", ""}},
      // Characters whose case partners are ASCII letters.
      {"{\"\\u212aind\":\"kelvin\",\"\xc5\xbfize\":\"long s\"}", {"", "", "kelvin", "long s", ""}},
      {"{\"\xc4\xb1"
       "d\":\"dotless\"}",
       {"", "", "", "", "dotless"}},
      // Other near misses match nothing.
      {R"({"kinds":"x","nam":"y","i_d":"z"})", {"", "", "", "", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    // Made anew for each case, so that an empty member proves that no key matched it.
    Folding f;
    auto r = DecodeString(c.in, f);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(f.Lower, c.want.Lower);
    EXPECT_EQ(f.Upper, c.want.Upper);
    EXPECT_EQ(f.Kind, c.want.Kind);
    EXPECT_EQ(f.Size, c.want.Size);
    EXPECT_EQ(f.ID, c.want.ID);
  }
}

TEST(JSONReadTest, NullAndMissingKeysLeaveFieldsOrClearContainers) {
  // The members start with values other than their defaults, which lets the checks tell a member
  // left alone from one that was cleared.
  Outer o;
  o.ID = "keep";
  o.Replicas = 7;
  o.Created = *ParseRFC3339("2026-01-01T00:00:00Z");
  o.Exit = 4;
  o.Tags = {"old"};
  o.Env = {{"K", "v"}};
  // The unknown key holds nested arrays, objects and a null, all of which must be skipped without
  // disturbing the record.
  ASSERT_TRUE(DecodeString(R"({"id":null,"replicas":null,"created":null,"exit":null,)"
                           R"("tags":null,"env":null,"unknown":{"deep":[1,{"x":null}]}})",
                           o)
                  .has_value());
  // Null leaves text, numbers and times as they were, but empties optionals, lists and maps. A
  // caller who reuses a record can therefore still find old text in it after a null.
  EXPECT_EQ(o.ID, "keep");
  EXPECT_EQ(o.Replicas, 7);
  EXPECT_EQ(o.Created.unix_seconds, 1767225600);
  EXPECT_FALSE(o.Exit.has_value());
  EXPECT_TRUE(o.Tags.empty());
  // Null also takes away the list's mark of presence, so it would be written as null again, unlike
  // a list read from [].
  EXPECT_TRUE(o.Tags.IsNull());
  EXPECT_TRUE(o.Env.empty());

  // A null at the top leaves the destination as it was.
  Inner in{"x", 1};
  ASSERT_TRUE(DecodeString(" null ", in).has_value());
  EXPECT_EQ(in.Name, "x");

  // [] makes a present list, which writes back as [].
  List<int> l;
  // The same list is used for both steps, so the second shows that null undoes the presence that
  // [] has set.
  ASSERT_TRUE(DecodeString("[]", l).has_value());
  EXPECT_EQ(encoded(l), "[]");
  ASSERT_TRUE(DecodeString("null", l).has_value());
  EXPECT_EQ(encoded(l), "null");
}

TEST(JSONReadTest, DecodesMapsAndTopLevelValues) {
  // A map is added to, not replaced: OLD survives the decoding. The null for N still creates the
  // entry, with empty text.
  std::map<std::string, std::string> env{{"OLD", "kept"}};
  ASSERT_TRUE(DecodeString(R"({"B":"2","A":"1","N":null})", env).has_value());
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}, {"N", ""}, {"OLD", "kept"}}));

  std::map<std::string, Inner> byName;
  ASSERT_TRUE(DecodeString(R"({"w":{"name":"web","count":2}})", byName).has_value());
  EXPECT_EQ(byName["w"].Count, 2);

  std::string s;
  ASSERT_TRUE(DecodeString(R"("x\u00e9")", s).has_value());
  EXPECT_EQ(s, "x\xc3\xa9");
  int64_t n = 0;
  ASSERT_TRUE(DecodeString("-12", n).has_value());
  EXPECT_EQ(n, -12);
  double d = 0;
  ASSERT_TRUE(DecodeString("1e3", d).has_value());
  EXPECT_EQ(d, 1000);
  // A number too small for a double becomes 0 without an error, in contrast to 1e400, which is
  // refused. `d` still holds 1000 from before, so the 0 must really have been stored.
  ASSERT_TRUE(DecodeString("1e-400", d).has_value());
  EXPECT_EQ(d, 0);
  // Lists inside a vector keep the difference between null and [] element by element, and the
  // written text shows it.
  std::vector<List<std::string>> nested;
  ASSERT_TRUE(DecodeString(R"([["a"],null,[]])", nested).has_value());
  EXPECT_EQ(encoded(nested), R"([["a"],null,[]])");
}

TEST(JSONReadTest, DecodesStringEscapesAndRepairsBadText) {
  struct Case {
    const char* in;
    const char* want;
  };
  static constexpr Case kCases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20ac")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      // Lone surrogates become U+FFFD; what follows is read normally.
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud800\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string s;
    auto r = DecodeString(c.in, s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(s, c.want);
  }
  std::string nul;
  ASSERT_TRUE(DecodeString(R"("a\u0000b")", nul).has_value());
  // The length is given because a C string would end at the zero byte and leave just the a.
  EXPECT_EQ(nul, std::string("a\0b", 3));
}

TEST(JSONReadTest, ReadsEveryPlaceOfALongTextHoweverItArrives) {
  for (const Special& sp : kSpecials) {
    for (size_t length : {15, 16, 17, 40}) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string before(at, 'a'), after(length - at, 'b');
        // The second string shows that the reader goes on at the right place after the first. It
        // is empty when the special comes last, so an empty string is covered too.
        const std::string text = "[\"" + before + sp.written + after + "\", \"" + after + "\"]";
        SCOPED_TRACE(text);
        // Small steps cut the text inside escapes and multi-byte characters; a step of the full
        // size delivers it at once. The result must not depend on where the cuts fall.
        for (size_t step : {size_t{1}, size_t{7}, size_t{16}, text.size()}) {
          TrickleSource src(text, step);
          std::vector<std::string> got;
          auto r = DecodeWhole(src, got);
          ASSERT_TRUE(r.has_value()) << r.error().Message();
          EXPECT_EQ(got, (std::vector<std::string>{before + sp.read + after, after}));
        }
      }
    }
  }
  // A control byte or the end of the input inside a long string.
  std::string s;
  // A bare control byte is an error, whereas invalid UTF-8 is repaired. The 20 letters before it
  // place it well inside the string.
  EXPECT_EQ(DecodeString("\"" + std::string(20, 'a') + "\x01\"", s).error().Message(),
            "invalid character '\\x01' in string literal");
  EXPECT_EQ(DecodeString("\"" + std::string(40, 'a'), s).error().Message(), "unexpected end of JSON input");
}

TEST(JSONReadTest, ReportsWrongKindsWithTheField) {
  struct Case {
    const char* in;
    const char* err;
  };
  // The field is a path of keys joined by dots, "env.K" or "kids.count", without the index of a
  // list element. A number's own text appears when a numeric member cannot hold it, as with 1.5
  // for an int64; for other kinds of member the message just says number. Even 1e3 is refused for
  // an integer, although its value is whole.
  static constexpr Case kCases[] = {
      {R"({"replicas":"3"})", R"(json: cannot unmarshal string into field "replicas" of type int64)"},
      {R"({"replicas":1.5})", R"(json: cannot unmarshal number 1.5 into field "replicas" of type int64)"},
      {R"({"replicas":1e3})", R"(json: cannot unmarshal number 1e3 into field "replicas" of type int64)"},
      {R"({"replicas":9223372036854775808})",
       R"(json: cannot unmarshal number 9223372036854775808 into field "replicas" of type int64)"},
      {R"({"port":65536})", R"(json: cannot unmarshal number 65536 into field "port" of type uint16)"},
      {R"({"port":-1})", R"(json: cannot unmarshal number -1 into field "port" of type uint16)"},
      {R"({"ratio":1e400})", R"(json: cannot unmarshal number 1e400 into field "ratio" of type float64)"},
      {R"({"on":1})", R"(json: cannot unmarshal number into field "on" of type bool)"},
      {R"({"id":true})", R"(json: cannot unmarshal bool into field "id" of type string)"},
      {R"({"exit":"0"})", R"(json: cannot unmarshal string into field "exit" of type int64)"},
      {R"({"tags":"a"})", R"(json: cannot unmarshal string into field "tags" of type []string)"},
      {R"({"tags":[1]})", R"(json: cannot unmarshal number into field "tags" of type string)"},
      {R"({"env":{"K":1}})", R"(json: cannot unmarshal number into field "env.K" of type string)"},
      {R"({"child":[]})", R"(json: cannot unmarshal array into field "child" of type object)"},
      {R"({"kids":[{"count":{}}]})", R"(json: cannot unmarshal object into field "kids.count" of type int64)"},
      {R"({"created":5})", R"(json: cannot unmarshal number into field "created" of type time)"},
      {R"([1])", R"(json: cannot unmarshal array into value of type object)"},
      // The first wrong kind is reported.
      {R"({"id":1,"on":"x"})", R"(json: cannot unmarshal number into field "id" of type string)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Outer o;
    auto r = DecodeString(c.in, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.err);
  }

  // The rest of the value is still read.
  Outer o;
  // A failed decoding is not undone: members after the bad one are filled in all the same, so the
  // record has changed even though an error is returned.
  ASSERT_FALSE(DecodeString(R"({"replicas":"x","id":"after"})", o).has_value());
  EXPECT_EQ(o.ID, "after");

  // A time that does not parse fails with the parser's message.
  auto r = DecodeString(R"({"created":"yesterday"})", o);
  ASSERT_FALSE(r.has_value());
  // Looks only for the offending text, since the rest of the message belongs to the time parser.
  EXPECT_NE(r.error().Message().find("yesterday"), std::string::npos) << r.error().Message();
}

// A number past the range of a double is reported with its text when that
// is short, and without it when long; either way the same whether the bytes
// came at once or a few at a time.
TEST(JSONReadTest, ReportsANumberPastRangeTheSameHoweverTheBytesArrive) {
  struct Case {
    std::string in;
    std::string err;
  };
  // The second number has the same value as the first, its exponent padded with 100 zeros. Its
  // text is too long to be quoted, and the message then leaves out the field as well.
  const Case kCases[] = {
      {R"({"ratio":1e400})", R"(json: cannot unmarshal number 1e400 into field "ratio" of type float64)"},
      {R"({"ratio":1e)" + std::string(100, '0') + "400}", "json: number out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Outer whole;
    auto r = DecodeString(c.in, whole);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.err);
    // Spreads the number over several reads: with a step of 3 even the five characters of 1e400
    // cannot arrive together.
    for (size_t step : {1, 3, 7}) {
      TrickleSource src(c.in, step);
      Outer o;
      auto t = Decode(src, o);
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Message(), c.err) << "step " << step;
    }
  }
}

TEST(JSONReadTest, ReportsSyntaxErrors) {
  struct Case {
    const char* in;
    const char* err;
  };
  // Blank input and input cut short give the same message when text is decoded; reading from a
  // Source tells the two apart. A wrong literal names the letter that was expected. "01" fails
  // after the value: 0 is a complete number, and the 1 is what follows it.
  static constexpr Case kCases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"id":"a")", "unexpected end of JSON input"},
      {R"({"id":"a)", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"id":x})", "invalid character 'x' looking for beginning of value"},
      {R"({"on":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"on":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"replicas":-})", "invalid character '}' in numeric literal"},
      {R"({"ratio":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"ratio":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({id:1})", "invalid character 'i' looking for beginning of object key string"},
      {R"({"id" 1})", "invalid character '1' after object key"},
      {R"({"id":"a" "b"})", "invalid character '\"' after object key:value pair"},
      {R"({"tags":["a" "b"]})", "invalid character '\"' after array element"},
      {"{\"id\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {R"({"id":"\x"})", "invalid character 'x' in string escape code"},
      {R"({"id":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"({"id":"a"} x)", "invalid character 'x' after top-level value"},
      {R"({"id":"a"}{})", "invalid character '{' after top-level value"},
      {"{\"id\":'a'}", "invalid character '\\'' looking for beginning of value"},
      {"01", "invalid character '1' after top-level value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Outer o;
    auto r = DecodeString(c.in, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // A syntax error anywhere wins over a wrong kind before it.
  Outer o;
  // The text for `replicas` is a wrong kind, which does not stop the reading; so the reader still
  // reaches the brace where a value should be, and that error is the one returned.
  auto r = DecodeString(R"({"replicas":"x","id":})", o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "invalid character '}' looking for beginning of value");
}

TEST(JSONReadTest, LimitsNestingDepth) {
  // The object counts as the first level, hence depth - 1 arrays inside it: nested(3) is
  // {"unknown":[[]]}. As the key is unknown, the limit is shown to hold for skipped values too.
  auto nested = [](size_t depth) {
    return "{\"unknown\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  Outer o;
  auto ok = DecodeString(nested(10000), o);
  EXPECT_TRUE(ok.has_value()) << ok.error().Message();
  // One level past the limit fails, and so does a million, with the same message. The second shows
  // that very deep input ends in an error and not in an overflowing stack.
  for (size_t depth : {10001, 1000000}) {
    SCOPED_TRACE(depth);
    auto r = DecodeString(nested(depth), o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "exceeded max depth");
  }
}

TEST(JSONReadTest, DecodeReadsOneValueFromASource) {
  // Text after the value is not examined.
  StringSource src(R"({"id":"a"} trailing {garbage)");
  Outer o;
  ASSERT_TRUE(Decode(src, o).has_value());
  EXPECT_EQ(o.ID, "a");

  struct Case {
    const char* in;
    const char* err;
  };
  // A source with nothing but blanks gives "EOF", one that ends within a value gives "unexpected
  // EOF", so a caller can tell the end of a series of values from a broken one. An array is also
  // the wrong kind for Outer, but the cut-off end takes precedence.
  static constexpr Case kCases[] = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {R"({"id":)", "unexpected EOF"},
      {R"([1,2)", "unexpected EOF"},
      {"nul", "unexpected EOF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    StringSource s(c.in);
    Outer out;
    auto r = Decode(s, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.err);
  }

  // A failing source ends the decoding with its own error.
  class Broken : public Source {
   public:
    Result<size_t> Read(char* buf, size_t n) override {
      // The first read delivers the start of a record and the next one fails, so the error arrives
      // in the middle of a string.
      if (sent_) return Error("connection reset");
      sent_ = true;
      std::string_view part = R"({"id":"a)";
      size_t k = std::min(n, part.size());
      std::memcpy(buf, part.data(), k);
      return k;
    }

   private:
    bool sent_ = false;
  } broken;
  auto r = Decode(broken, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "connection reset");
}

TEST(JSONReadTest, StreamsFromASourceThatHandsOutOneByteAtATime) {
  // Puts together what is hard to cut: a surrogate pair, a lone surrogate, an escaped backslash
  // before u0041, and a number with sign, fraction and exponent. A second value follows and should
  // be left alone.
  const std::string text =
      R"( {"kids":[{"name":"\ud83d\ude00 \ud800 \u00e9","count":1},{"name":"b\\u0041","count":2}],)"
      R"("env":{"K":"v"},"tags":["x"],"exit":3,"ratio":-1.25e-2} {"next":1})";
  // The different steps move the cuts around, so that they fall at many different places within
  // the escapes and the number.
  for (size_t step : {1, 2, 3, 5, 7, 11}) {
    SCOPED_TRACE(step);
    TrickleSource src(text, step);
    Outer o;
    auto r = Decode(src, o);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    ASSERT_EQ(o.Kids.size(), 2u);
    EXPECT_EQ(o.Kids[0].Name, "\xf0\x9f\x98\x80 \xef\xbf\xbd \xc3\xa9");
    EXPECT_EQ(o.Kids[1].Name, "b\\u0041");
    EXPECT_EQ(o.Env.at("K"), "v");
    EXPECT_EQ(*o.Exit, 3);
    EXPECT_EQ(o.Ratio, -0.0125);
    // The second value stays unread (apart from what the last read brought).
    EXPECT_LE(src.consumed(), text.find("{\"next\"") + step);
  }
}

TEST(JSONReadTest, DecodeWholeReadsASourceToItsEnd) {
  // As DecodeString reads text, however the bytes arrive.
  struct Case {
    const char* in;
    const char* err;  // none: it decodes
  };
  // Blanks after the value are accepted, a second value is not. Input that ends too early gets the
  // wording of DecodeString here, not the "unexpected EOF" of Decode.
  static constexpr Case kCases[] = {
      {R"( {"id":"a"} )", nullptr},
      {R"({"id":"a"} {"id":"b"})", "invalid character '{' after top-level value"},
      {R"({"id":)", "unexpected end of JSON input"},
  };
  for (const Case& c : kCases) {
    // 64 is longer than any of these texts, so one run gets the text whole and the other byte by
    // byte.
    for (size_t step : {1, 64}) {
      SCOPED_TRACE(std::string(c.in) + " by " + std::to_string(step));
      TrickleSource src(c.in, step);
      Outer o;
      auto r = DecodeWhole(src, o);
      auto text = DecodeString(c.in, o);
      EXPECT_EQ(r.has_value(), c.err == nullptr);
      EXPECT_EQ(text.has_value(), c.err == nullptr);
      if (c.err == nullptr) {
        EXPECT_EQ(o.ID, "a");
      } else if (!r && !text) {
        // Reached only when both decodings failed, because a result that succeeded has no error to
        // read. A mismatch has been recorded by the two checks above.
        EXPECT_EQ(r.error().Message(), c.err);
        EXPECT_EQ(text.error().Message(), c.err);
      }
    }
  }
}

TEST(JSONReadTest, HandlesLargeListings) {
  // Big enough to cross the reader's buffer many times.
  List<Outer> many;
  for (int i = 0; i < 3000; ++i) {
    Outer o;
    o.ID = "app-" + std::to_string(i);
    o.Replicas = i;
    // Both tags need an escape when written and its reversal when read, so the large text does not
    // consist of plain runs alone.
    o.Tags = {"a\"b", "\xe2\x80\xa8"};
    o.Kids = {Inner{"k", i}};
    many.push_back(std::move(o));
  }
  std::string text = encoded(many, 2);
  List<Outer> back;
  ASSERT_TRUE(DecodeString(text, back).has_value());
  ASSERT_EQ(back.size(), many.size());
  EXPECT_EQ(back[2999].ID, "app-2999");
  // Comparing the texts covers the members of all 3000 records at once, without a comparison
  // operator for the types.
  EXPECT_EQ(encoded(back, 2), text);
}


// An Each hands out every element once it is whole, clears it before the
// next (a key missing there is not carried over), and hands out nothing from
// the first element that fails on: that element's error is the outcome.
TEST(JSONReadTest, EachHandsOutWholeElementsInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> got;  // "name:count" per element handed out
    // Set as soon as an array is found, so it stays true when an element fails later; null, a
    // missing key and an object leave it false.
    bool present;
    const char* error;  // "" for success
  };
  // A failure does not call back what was handed out before. With "count":"2" in the second
  // element the receiver has already got a:0, and gets neither b nor c. In the text that is cut
  // off, a and b were whole and have been delivered before the error shows.
  const Case cases[] = {
      {R"({"kids":[{"name":"a","count":1},{"count":2},{"name":"c"}]})", {"a:1", ":2", "c:0"}, true, ""},
      // Nothing of an element is left over in the next, however long.
      {R"({"kids":[{"name":"a name longer than a short string","count":1},{"count":2}]})",
       {"a name longer than a short string:1", ":2"},
       true,
       ""},
      {R"({"kids":[]})", {}, true, ""},
      {R"({"kids":null})", {}, false, ""},
      {R"({"id":"x"})", {}, false, ""},
      {R"({"kids":[{"name":"a"},{"name":"b","count":"2"},{"name":"c"}]})",
       {"a:0"},
       true,
       "json: cannot unmarshal string into field \"kids.count\" of type int64"},
      {R"({"kids":[{"name":"a"},{"name":"b"},{"na)", {"a:0", "b:0"}, true, "unexpected EOF"},
      {R"({"kids":{"name":"a"}})", {}, false, "json: cannot unmarshal object into field \"kids\" of type []object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KidStream l;
    std::vector<std::string> got;
    // The element is cleared for the next one, so what is needed from it is copied out during the
    // call.
    l.Kids.each = [&](Inner& k) -> Result<void> {
      got.push_back(k.Name + ":" + std::to_string(k.Count));
      return {};
    };
    // Read through Decode, since the case that is cut off expects the wording of a source,
    // "unexpected EOF".
    StringSource src(c.text);
    auto r = Decode(src, l);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(l.Kids.present, c.present);
    EXPECT_EQ(l.Kids.count, c.got.size());
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.error);
  }
}

// The receiver's error stops the reading at once and is the outcome as it
// is, even when what follows would not parse.
TEST(JSONReadTest, EachElementStartsFromTheDefaults) {
  OuterStream l;
  std::vector<std::string> got;
  l.Items.each = [&](Outer& o) -> Result<void> {
    // Keeps each element as text, which is compared later and shows any member that was carried
    // over from the one before.
    got.push_back(*Encode(o));
    return {};
  };
  // Fills the id, a number and several containers, with an id too long for a short string. The
  // second element names `on` alone, so anything else found in it must have been left behind by
  // this one.
  const std::string first = R"({"id":"an identifier longer than a short string","tags":["x","y"],"exit":3,)"
                            R"("env":{"K":"v"},"kids":[{"name":"k"}],"note":"n","port":8080})";
  ASSERT_TRUE(DecodeString(R"({"items":[)" + first + R"(,{"on":true}]})", l).has_value());
  ASSERT_EQ(got.size(), 2u);
  Outer fresh;
  fresh.On = true;
  // `fresh` has never been decoded into, so equal text means the second element began from the
  // defaults, down to null for lists that were not given.
  EXPECT_EQ(got[1], *Encode(fresh));
}

TEST(JSONReadTest, EachStopsAtTheReceiversError) {
  KidStream l;
  int calls = 0;
  l.Kids.each = [&](Inner&) -> Result<void> {
    ++calls;
    return Error("write /dev/stdout: broken pipe");
  };
  // The text after the array is not JSON. If the reader went on after the receiver's failure, a
  // syntax error could take the place of the one expected.
  StringSource src(R"({"kids":[{"name":"a"},{"name":"b"},{"name":"c"}] this is not JSON)");
  auto r = Decode(src, l);
  ASSERT_FALSE(r.has_value());
  // The receiver's message comes back as it is, with no field name or prefix added.
  EXPECT_EQ(r.error().Message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace support::json
