/*
 * Declares text and integer flags, reads a command line into the variables behind them and builds
 * their help listing. String and Int store the default at once and keep the caller's pointer, so
 * each variable must outlive the parsing. Parse walks an index over the words: parseOne handles
 * one flag per call and reports through `done` when the flags end, and the remaining words become
 * args_. Values are stored as they are read, so flags before a failing one keep their new values,
 * and a repeated flag keeps its last one.
 */
#include "node/flag_set.h"

#include <algorithm>
#include <cstdint>

#include "support/terminal.h"
#include "support/text.h"

namespace nodeagent {

using support::Error;
using support::Result;

void FlagSet::String(std::string* p, std::string name, std::string def, std::string help) {
  *p = def;
  // `def` is copied rather than moved because def.empty() is still read after def_text is
  // initialized.
  flags_.push_back(
      Flag{.name = std::move(name), .help = std::move(help), .text = p, .def_text = def, .def_is_zero = def.empty()});
}

void FlagSet::Int(int64_t* p, std::string name, int64_t def, std::string help) {
  *p = def;
  flags_.push_back(Flag{.name = std::move(name),
                        .help = std::move(help),
                        .number = p,
                        .def_text = std::to_string(def),
                        .def_is_zero = def == 0});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  for (const Flag& f : flags_) names.push_back(f.name);
  return names;
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name + (f->text != nullptr ? " string" : " int");
    // A name short enough shares its line with the help text.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f->help;
    if (!f->def_is_zero) {
      line += " (default " + (f->text != nullptr ? support::Quote(f->def_text) : f->def_text) + ")";
    }
    out += line + "\n";
  }
  return out;
}

Result<void> FlagSet::Parse(const std::vector<std::string>& words, std::FILE* err) {
  args_.clear();
  // A help request prints the usage alone and is returned unchanged, so the caller can tell it by
  // its message. Another failure prints its message first and is returned as a usage error.
  auto fail = [&](const Error& e) -> Result<void> {
    if (e.Message() != kHelpRequested) {
      // The line echoes the user's words: shown escaped, as the error line is.
      support::WriteOut(err, support::Sanitize(e.Message()) + "\n");
    }
    support::WriteOut(err, Usage());
    std::fflush(err);
    if (e.Message() == kHelpRequested) return e;
    return support::UsageError(e.Message());
  };
  size_t i = 0;
  bool done = false;
  bool at_word = false;  // parsing stopped at a word that is no flag
  while (i < words.size() && !done) {
    const size_t at = i;
    auto one = parseOne(words, i, done);
    if (!one) return fail(one.error());
    // parseOne ends the flags without moving i only at a word that is no flag. It steps past "--",
    // so in "-- -h" the -h stays an ordinary argument.
    at_word = done && i == at;
  }
  args_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  // -h or --help after that word (and before any "--") asks for help all
  // the same: the command must not run on a request for help.
  if (at_word) {
    for (const std::string& w : args_) {
      if (w == "--") break;
      if (w == "-h" || w == "--help") return fail(Error(std::string(kHelpRequested)));
    }
  }
  return {};
}

// Handles the word at i: a flag (with its value), "--", or the first word
// that is not a flag. Sets `done` when parsing ends before words[i].
Result<void> FlagSet::parseOne(const std::vector<std::string>& words, size_t& i, bool& done) {
  const std::string& word = words[i];
  // An empty word and a lone "-" count as ordinary words and stay in args_.
  if (word.size() < 2 || word[0] != '-') {
    done = true;
    return {};
  }
  size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {  // "--" ends the flags and is consumed
      ++i;
      done = true;
      return {};
    }
  }
  std::string name = word.substr(dashes);
  // Refuses forms such as "---x" and "-=x", which leave "-x" and "=x" here.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return support::Errorf("bad flag syntax: %s", word.c_str());
  }
  ++i;

  std::string value;
  bool has_value = false;
  // Only the first "=" splits, so -token=a=b gives "a=b". In -token= the value is present but
  // empty, and the next word is not consumed.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }

  const Flag* flag = find(name);
  // Declared flags are looked up first, so a declared "h" or "help" is parsed like other flags.
  if (flag == nullptr) {
    if (name == "help" || name == "h") return Error(std::string(kHelpRequested));
    return support::Errorf("flag provided but not defined: -%s", name.c_str());
  }
  if (!has_value) {
    if (i >= words.size()) return support::Errorf("flag needs an argument: -%s", name.c_str());
    // The next word is taken whatever it looks like: "-cpu -5" stores -5, and "-token --" stores
    // "--".
    value = words[i++];
  }
  if (flag->text != nullptr) {
    *flag->text = value;
    return {};
  }
  auto number = parseFlagInt(value);
  if (!number) {
    return support::Errorf("invalid value %s for flag -%s: %s", support::Quote(value).c_str(), name.c_str(),
                           number.error().Message().c_str());
  }
  *flag->number = *number;
  return {};
}

namespace {

// Whether the underscores of an integer text stand only between digits (a
// base prefix counting as a digit).
bool underscoresOK(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit or the base prefix just before it: 0x_1F passes, while _1 and
      // 1__0 fail. A trailing one, as in 1_, is caught by the final return.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

Result<int64_t> parseFlagInt(std::string_view text) {
  const Error parse_error("parse error");
  const Error range_error("value out of range");
  std::string_view s = text;
  if (s.empty()) return parse_error;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return parse_error;
  }

  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only when something follows it. "0x" alone takes the octal branch, where x
    // has the digit value 33 and is refused. "0" leaves no digits there and reads as 0; "010"
    // reads as 8.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }

  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    char l = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return parse_error;
    }
    if (d >= base) return parse_error;
    // Tested before multiplying, because unsigned arithmetic would wrap silently. In base 10, n =
    // 1844674407370955161 can still take a 5, which gives UINT64_MAX, but not a 6.
    if (n > (UINT64_MAX - d) / base) return range_error;
    n = n * base + d;
  }
  // The whole text is checked, not s, because the prefix already removed from s counts as a digit.
  if (underscores && !underscoresOK(text)) return parse_error;

  const uint64_t limit = uint64_t{1} << 63;
  // The negative side reaches one further: 2^63 is out of range, but -2^63 is INT64_MIN. That
  // value is returned as a constant because 2^63 does not fit an int64_t to be negated.
  if (!negative && n >= limit) return range_error;
  if (negative && n > limit) return range_error;
  if (negative) return n == limit ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace nodeagent
