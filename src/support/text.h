// Text helpers over UTF-8: quoting for messages, trimming, counting and
// lower-casing characters, and making server-sent text safe to show on a
// terminal.
//
//   Quote("Apps\n");          // "\"Apps\\n\"" as %q shows it in a message
//   TrimSpace(" \u00a0x\t");   // "x"
//   CodePoints("a—b");        // 3
//   Sanitize("\x1b[2Jhi");    // "\\x1b[2Jhi": the escape is shown, not obeyed
//   ToLower("KELVIN \u212a");  // "kelvin k"
//   RedactURLs("https://deploy:TOKEN@git.example.com/a.git");
//                             // "https://deploy:xxxxx@git.example.com/a.git"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// One decoded UTF-8 sequence. Bytes that do not start a valid sequence
// (including overlong forms, surrogates and values past U+10FFFF) decode to
// U+FFFD with width 1, so every byte of the text is visited.
struct Rune {
  char32_t value;
  size_t width;  // 1..4 bytes
  bool valid;    // false for a byte that is not valid UTF-8
};

// Decodes the sequence at the start of `text` (which must not be empty).
Rune DecodeRune(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space
// (Unicode 15.0). Other spaces, controls, format characters, surrogates,
// private use and unassigned code points are not printable.
bool IsPrint(char32_t r);

// True for Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t r);

// The text in double quotes with backslash escapes, as %q prints it:
// \a \b \f \n \r \t \v \\ \" by name; other controls below U+0020 and DEL as
// \xNN; other non-printable characters as \uXXXX or \UXXXXXXXX; bytes that
// are not valid UTF-8 as \xNN; printable characters unchanged.
std::string Quote(std::string_view text);

// The text without Unicode white space at either end.
std::string TrimSpace(std::string_view text);

// The number of characters (code points); a byte that is not valid UTF-8
// counts as one.
size_t CodePoints(std::string_view text);

// The text with every character replaced by its simple lower-case mapping
// (UnicodeData.txt 15.0): "İ" (U+0130) becomes "i", the Kelvin sign "k",
// "Σ" "σ". The length in bytes may change. Bytes that are not valid UTF-8
// are kept as they are.
std::string ToLower(std::string_view text);

// Server-sent text made safe to print to a terminal: C0 controls other than
// tab and line break, and DEL, become \xNN; the C1 controls U+0080-U+009F
// become \u00NN; bytes that are not valid UTF-8 become \xNN (a lone byte such
// as 0x9b is a control sequence on a terminal that reads 8-bit text). The
// format characters (Unicode's category Cf: the bidirectional overrides and
// isolates such as U+202E, the zero-width U+200B, U+200D and U+FEFF, the
// soft hyphen) and the separators U+2028 and U+2029 become \uXXXX
// (\UXXXXXXXX past U+FFFF), so that no invisible character reorders or
// hides what is shown. Everything else is kept as it is.
std::string Sanitize(std::string_view text);

// The text with the password of every URL in it replaced by "xxxxx": in each
// "scheme://user:password@host" the part between the first ":" of the user
// information and the last "@" before the path, query or fragment (or a
// blank) goes; the user name stays. A URL in single or double quotes is
// the whole quoted value, so its password runs to the last "@" in the
// quotes, whatever it holds ('http://u:p#a/s s@host' loses "p#a/s s"). A URL
// without a password, and text that holds no URL, are returned as they
// are. Used for every URL shown to a person (reports, notes, error lines,
// the request trace), never for data such as --json output.
std::string RedactURLs(std::string_view text);

// One URL given on its own, with or without "scheme://" ("u:p@host/x"), with
// the part between the first ":" of its user information and the last "@"
// in it replaced by "xxxxx".
std::string RedactURL(std::string_view url);

}  // namespace support
