#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace support {
namespace {

struct TextCase {
  std::string_view in;
  std::string_view want;
};

TEST(QuoteTest, EscapesLikePercentQ) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      {""sv, R"("")"sv},
      {"Apps"sv, R"("Apps")"sv},
      {"say \"hi\" \\ 'x'"sv, R"("say \"hi\" \\ 'x'")"sv},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
      {"\0\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"sv},
      // Printable text of any script stays as it is.
      {"héllo — wörld…"sv, "\"héllo — wörld…\""sv},
      {"日本語 e\u0301 \U0001F600"sv, "\"日本語 e\u0301 \U0001F600\""sv},
      {"\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},  // U+FFFD written out is printable
      {"\U0001E4D0 \U00031350"sv, "\"\U0001E4D0 \U00031350\""sv},  // new in Unicode 15.0
      // Spaces other than U+0020 are not printable.
      {"a\u00a0b"sv, R"("a\u00a0b")"sv},
      {"\u2002\u3000\u1680"sv, R"("\u2002\u3000\u1680")"sv},
      // C1 controls, format characters, separators.
      {"\u0085\u009b"sv, R"("\u0085\u009b")"sv},
      {"\u00ad\u200b\u200f\u202e\u2028\u2029\u2060\ufeff"sv,
       R"("\u00ad\u200b\u200f\u202e\u2028\u2029\u2060\ufeff")"sv},
      {"\U000E0001"sv, R"("\U000e0001")"sv},
      // Private use and unassigned code points.
      {"\ue000\U000F0000"sv, R"("\ue000\U000f0000")"sv},
      {"\u0378\U0010FFFF"sv, R"("\u0378\U0010ffff")"sv},
      // Bytes that are not valid UTF-8, one escape each.
      {"\xff"sv, R"("\xff")"sv},
      {"a\xe2\x82"sv, R"("a\xe2\x82")"sv},           // cut short
      {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},     // a surrogate
      {"\xc0\xaf"sv, R"("\xc0\xaf")"sv},             // overlong '/'
      {"\xe0\x80\xaf"sv, R"("\xe0\x80\xaf")"sv},     // overlong, three bytes
      {"\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},  // past U+10FFFF
      {"\x80x"sv, R"("\x80x")"sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(IsPrintTest, TableEdges) {
  struct Case {
    char32_t r;
    bool want;
  };
  static constexpr Case kCases[] = {
      {U' ', true},      {U'~', true},    {0x7F, false},   {0xA0, false},   {0xA1, true},
      {0xAC, true},      {0xAD, false},   {0xAE, true},    {0x0377, true},  {0x0378, false},
      {0xD7FF, false},   {0xD800, false}, {0xDFFF, false}, {0xE000, false}, {0xF8FF, false},
      {0xF900, true},    {0xFFFD, true},  {0xFFFE, false}, {0x1F600, true}, {0x10FFFF, false},
      {0x110000, false}, {0x4E00, true},  {0x9FFF, true},  {0xAC00, true},  {0xD7A3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(IsPrint(c.r), c.want);
  }
}

TEST(DecodeRuneTest, WidthsAndErrors) {
  struct Case {
    std::string_view in;
    char32_t value;
    size_t width;
    bool valid;
  };
  using namespace std::string_view_literals;
  static constexpr Case kCases[] = {
      {"a"sv, U'a', 1, true},
      {"\xc2\x80"sv, 0x80, 2, true},
      {"\xe2\x80\x94x"sv, 0x2014, 3, true},
      {"\xf0\x9f\x98\x80"sv, 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf"sv, 0x10FFFF, 4, true},
      {"\xc1\xbf"sv, 0xFFFD, 1, false},
      {"\xe2\x80"sv, 0xFFFD, 1, false},
      {"\xe2\x28\xa1"sv, 0xFFFD, 1, false},
      {"\xf5\x80\x80\x80"sv, 0xFFFD, 1, false},
      {"\xbf"sv, 0xFFFD, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.valid, c.valid);
  }
}

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      {""sv, ""sv},
      {" \t\r\n\v\f "sv, ""sv},
      {" \t x y \r\n"sv, "x y"sv},
      {"\u00a0\u3000\u2000x\u200a\u2029\u202f\u205f\u1680"sv, "x"sv},
      {"\u0085x\u0085\u2028"sv, "x"sv},
      // Zero-width space and BOM are not white space.
      {"\u200bx\ufeff"sv, "\u200bx\ufeff"sv},
      // A lone byte 0x85 is not U+0085.
      {"\x85x\x85"sv, "\x85x\x85"sv},
      {" \xffx\xe2\x80 "sv, "\xffx\xe2\x80"sv},
      {"\x80\x80\x80\x80 "sv, "\x80\x80\x80\x80"sv},
      {"a \xe2\x80\xa8"sv, "a"sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(CodePointsTest, CountsCharactersAndBadBytes) {
  struct Case {
    std::string_view in;
    size_t want;
  };
  using namespace std::string_view_literals;
  static constexpr Case kCases[] = {
      {""sv, 0},         {"abc"sv, 3},      {"a—b…"sv, 4},          {"\U0001F600"sv, 1}, {"e\u0301"sv, 2},
      {"\xff\xfe"sv, 2}, {"\xe2\x82"sv, 2}, {"\xe2\x82\xacx"sv, 2}, {"\0a"sv, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(CodePoints(c.in), c.want);
  }
}

TEST(SanitizeTest, ShowsControlsInsteadOfObeyingThem) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      {"plain text"sv, "plain text"sv},
      {"a\tb\nc"sv, "a\tb\nc"sv},
      {"\x1b[31mred\x1b[0m"sv, R"(\x1b[31mred\x1b[0m)"sv},
      {"\x1b]0;title\a"sv, R"(\x1b]0;title\x07)"sv},
      {"over\rwrite"sv, R"(over\x0dwrite)"sv},
      {"\0\x01\x08\x0b\x0c\x1f\x7f"sv, R"(\x00\x01\x08\x0b\x0c\x1f\x7f)"sv},
      {"\xc2\x9b"
       "2J"sv,
       R"(\u009b2J)"sv},
      {"\xc2\x80\xc2\x85\xc2\x9f"sv, R"(\u0080\u0085\u009f)"sv},
      // A lone 0x9b byte is a control sequence introducer on 8-bit terminals.
      {"\x9b"
       "2J"sv,
       R"(\x9b2J)"sv},
      {"bad \xff\xe2\x82 end"sv, R"(bad \xff\xe2\x82 end)"sv},
      // Printable non-ASCII and non-control characters stay.
      {"héllo — ok… \u00a0\xc2\xa0 \U0001F600"sv, "héllo — ok… \u00a0\xc2\xa0 \U0001F600"sv},
      {"\\x1b"sv, "\\x1b"sv},
      // Format characters would reorder, join or hide what is shown: a slug
      // "bidi\u202etxt.exe" reads "bidiexe.txt" on the screen.
      {"bidi\u202etxt.exe"sv, R"(bidi\u202etxt.exe)"sv},
      {"\u2066a\u2067b\u2068c\u2069\u061c"sv, R"(\u2066a\u2067b\u2068c\u2069\u061c)"sv},
      {"zero\u200bwidth\u200djoin\ufeff"sv, R"(zero\u200bwidth\u200djoin\ufeff)"sv},
      {"line\u2028para\u2029"sv, R"(line\u2028para\u2029)"sv},
      {"soft\u00adhyphen \u0600 \U000e0001\U000e007f \U0001343f"sv,
       R"(soft\u00adhyphen \u0600 \U000e0001\U000e007f \U0001343f)"sv},
      // Their printable neighbours stay.
      {"\u00ac\u00ae \u2010\u2027\u2030 \u202f\u2070 \ufefc"sv,
       "\u00ac\u00ae \u2010\u2027\u2030 \u202f\u2070 \ufefc"sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Sanitize(c.in), c.want);
  }
}

TEST(ToLowerTest, SimpleUnicodeMappingKeepsBadBytes) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      {""sv, ""sv},
      {"Hetzner Online GmbH"sv, "hetzner online gmbh"sv},
      {"@AZ[ `az{ 09"sv, "@az[ `az{ 09"sv},  // the neighbours of A-Z stay
      {"already lower"sv, "already lower"sv},
      // Latin-1 and Latin Extended, where upper and lower alternate.
      {"ÀÉÎÕÜÞ × ß ÿ"sv, "àéîõüþ × ß ÿ"sv},
      {"ĀāĂăĄ Ÿ Ǆǅǆ"sv, "āāăăą ÿ ǆǆǆ"sv},
      // Dotted capital I (U+0130) lowers to a plain i, one byte shorter; I is
      // no Turkish dotless ı.
      {"\u0130STANBUL I\u0131"sv, "istanbul i\u0131"sv},
      // Signs that are letters in disguise: Kelvin, Angstrom, Ohm.
      {"\u212a\u212b\u2126"sv, "k\u00e5\u03c9"sv},
      // Greek: the simple mapping knows no final sigma.
      {"ΣΟΦΙΑ Άλφα ς"sv, "σοφια άλφα ς"sv},
      {"МОСКВА Ёж Ѐ"sv, "москва ёж ѐ"sv},
      {"ԱՐԱՐԱՏ"sv, "արարատ"sv},
      {"ⅫⒶＡＺ"sv, "ⅻⓐａｚ"sv},
      {"\U00010400\U0001E900"sv, "\U00010428\U0001E922"sv},  // Deseret, Adlam
      // No case: CJK, emoji and marks stay as they are.
      {"日本語 한국어 \U0001F600 e\u0301"sv, "日本語 한국어 \U0001F600 e\u0301"sv},
      // Bytes that are not UTF-8 pass through untouched, and so do the
      // letters around them.
      {"A\xff"
       "B\xe2\x82"sv,
       "a\xff"
       "b\xe2\x82"sv},
      {"\xed\xa0\x80X\xc0\x81Y\xc3"sv, "\xed\xa0\x80x\xc0\x81y\xc3"sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

TEST(RedactURLsTest, KeepsTheUserAndDropsThePassword) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      // User and password: the password goes, wherever the URL stands.
      {"https://deploy:TOKEN@git.example.com/acme/web.git"sv, "https://deploy:xxxxx@git.example.com/acme/web.git"sv},
      {"Connected web to https://deploy:TOKEN@git.example.com (branch main)."sv,
       "Connected web to https://deploy:xxxxx@git.example.com (branch main)."sv},
      {"Unsupported proxy syntax in 'http://alice:pa55word@proxy.corp:3128': Bad port"sv,
       "Unsupported proxy syntax in 'http://alice:xxxxx@proxy.corp:3128': Bad port"sv},
      // Only the user: nothing is secret by the URL's own rules.
      {"https://deploy@git.example.com/a.git"sv, "https://deploy@git.example.com/a.git"sv},
      // Percent-encoded user and password; an "@" and ":" inside the password.
      {"https://de%40ploy:p%3As%2Fs@git.example.com/"sv, "https://de%40ploy:xxxxx@git.example.com/"sv},
      {"https://u:p@ss:w@rd@host/x"sv, "https://u:xxxxx@host/x"sv},
      {"https://u:@host"sv, "https://u:xxxxx@host"sv},
      {"https://:secret@host"sv, "https://:xxxxx@host"sv},
      // An IPv6 host: its colons are not the user information's.
      {"http://u:p@[::1]:8080/v1"sv, "http://u:xxxxx@[::1]:8080/v1"sv},
      {"http://[::1]:8080/v1"sv, "http://[::1]:8080/v1"sv},
      // No user information; an "@" after the authority is not one.
      {"https://api.example.com/v1/me"sv, "https://api.example.com/v1/me"sv},
      {"https://host/users/a:b@c"sv, "https://host/users/a:b@c"sv},
      {"https://host?to=a:b@c"sv, "https://host?to=a:b@c"sv},
      {"mail a:b@c about https://host"sv, "mail a:b@c about https://host"sv},
      // Malformed URLs still lose their password.
      {"http://alice:pa55word@"sv, "http://alice:xxxxx@"sv},
      {"://u:p@h"sv, "://u:xxxxx@h"sv},
      {"http://u:p@h:port:x"sv, "http://u:xxxxx@h:port:x"sv},
      // Several URLs, and text without one.
      {"a http://u:p@h b https://v:q@i/ c"sv, "a http://u:xxxxx@h b https://v:xxxxx@i/ c"sv},
      {"no url here: a:b@c"sv, "no url here: a:b@c"sv},
      {""sv, ""sv},
      // In quotes the URL is the whole quoted value: the password runs to
      // its last "@", whatever it holds, as libcurl quotes a proxy it
      // cannot read and %q quotes a word.
      {"Unsupported proxy syntax in 'http://alice:PX#PASS7@127.0.0.1:3128'"sv,
       "Unsupported proxy syntax in 'http://alice:xxxxx@127.0.0.1:3128'"sv},
      {"'http://a:p?q/r s@h:1' and 'https://b:x#y@i'"sv, "'http://a:xxxxx@h:1' and 'https://b:xxxxx@i'"sv},
      {R"(unknown command "https://u:p\"w#d@h/x")"sv, R"(unknown command "https://u:xxxxx@h/x")"sv},
      {"'http://u:p@ss#w@host/x'"sv, "'http://u:xxxxx@host/x'"sv},
      // No closing quote, or no password in the quotes: the usual rule.
      {"'http://alice:PX#PASS7@h"sv, "'http://alice:PX#PASS7@h"sv},
      {"'https://host/a:b'"sv, "'https://host/a:b'"sv},
      {"'https://deploy@host/x#y'"sv, "'https://deploy@host/x#y'"sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURLs(c.in), c.want);
  }
}

TEST(RedactURLTest, OneURLWithOrWithoutAScheme) {
  using namespace std::string_view_literals;
  static constexpr TextCase kCases[] = {
      {"u:PASSWORD@host"sv, "u:xxxxx@host"sv},
      {"u:PASS#WO/RD@host/v1/nodes/enroll"sv, "u:xxxxx@host/v1/nodes/enroll"sv},
      {"https://u:p w@host/v1"sv, "https://u:xxxxx@host/v1"sv},
      {"https://host:8443/v1"sv, "https://host:8443/v1"sv},
      {"host:8443"sv, "host:8443"sv},
      {"deploy@host"sv, "deploy@host"sv},
      {""sv, ""sv},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURL(c.in), c.want);
  }
}

}  // namespace
}  // namespace support
