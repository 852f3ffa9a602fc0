#include "cli/env_file.h"

#include <map>
#include <optional>
#include <string>

namespace cli {

using support::Result;

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

// A line's error. It says what is wrong and where, never what the line holds.
support::Error lineError(int line, const std::string& what) {
  return support::UsageError("line " + std::to_string(line) + ": " + what);
}

// Reads the text one entry at a time; an entry is one line, or more when a
// double-quoted value goes on.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Done() const { return pos_ >= text_.size(); }

  // The next entry: a value, or nothing for a blank or comment line.
  Result<std::optional<EnvValue>> Next() {
    const int at = line_;
    std::string_view l = currentLine();
    size_t i = skipBlanks(l, 0);
    if (i == l.size() || l[i] == '#') {
      nextLine();
      return std::nullopt;
    }
    if (l.substr(i).starts_with("export") && i + 6 < l.size() && blank(l[i + 6])) {
      size_t j = skipBlanks(l, i + 6);
      if (j < l.size() && nameChar(l[j])) i = j;
    }
    const size_t name_start = i;
    while (i < l.size() && nameChar(l[i])) ++i;
    EnvValue v{.name = std::string(l.substr(name_start, i - name_start)), .value = {}, .line = at};
    i = skipBlanks(l, i);
    if (i == l.size() || l[i] != '=' || v.name.empty()) {
      if (l.find('=', name_start) == std::string_view::npos) {
        return lineError(at, "expected NAME=VALUE, a comment or a blank line");
      }
      return lineError(at, R"(a name is letters, digits, "_", "." and "-", followed by "=")");
    }
    i = skipBlanks(l, i + 1);

    if (i < l.size() && l[i] == '\'') {
      size_t close = l.find('\'', i + 1);
      if (close == std::string_view::npos) return lineError(at, "the single quote is not closed on its line");
      v.value = std::string(l.substr(i + 1, close - i - 1));
      TRY(onlyAComment(l.substr(close + 1)));
    } else if (i < l.size() && l[i] == '"') {
      pos_ += i + 1;
      v.value = TRY(doubleQuoted(at));
      TRY(onlyAComment(currentLine()));
    } else {
      std::string_view rest = l.substr(i);
      for (size_t j = 0; j < rest.size(); ++j) {
        // "#" after a blank begins a comment; the blanks after "=" count.
        if (rest[j] == '#' && blank(l[i + j - 1])) {
          rest = rest.substr(0, j);
          break;
        }
      }
      while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
      v.value = std::string(rest);
    }
    nextLine();
    return v;
  }

 private:
  // From the reading position to the end of its line, without the line
  // break (LF, or CR LF).
  std::string_view currentLine() const {
    size_t eol = text_.find('\n', pos_);
    std::string_view l = text_.substr(pos_, eol == std::string_view::npos ? std::string_view::npos : eol - pos_);
    if (eol != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    return l;
  }

  void nextLine() {
    size_t eol = text_.find('\n', pos_);
    pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    ++line_;
  }

  // What follows a closing quote: blanks, then nothing or a comment.
  Result<void> onlyAComment(std::string_view rest) const {
    size_t i = skipBlanks(rest, 0);
    if (i < rest.size() && rest[i] != '#') return lineError(line_, "only a comment may follow the closing quote");
    return {};
  }

  // The value of a double quote opened just before the reading position,
  // which ends after its closing quote.
  Result<std::string> doubleQuoted(int opened) {
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return value;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        char e = text_[pos_ + 1];
        if (e == 'n' || e == '"' || e == '\\') {
          value += e == 'n' ? '\n' : e;
          pos_ += 2;
          continue;
        }
      }
      if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        ++pos_;
        continue;
      }
      if (c == '\n') ++line_;
      value += c;
      ++pos_;
    }
    return lineError(opened, "the double quote is not closed");
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

Result<std::vector<EnvValue>> ParseEnvFile(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<EnvValue> values;
  std::map<std::string, int, std::less<>> first_line;
  Reader reader(text);
  while (!reader.Done()) {
    std::optional<EnvValue> v = TRY(reader.Next());
    if (!v) continue;
    auto [it, fresh] = first_line.emplace(v->name, v->line);
    if (!fresh) {
      return lineError(v->line, v->name + " is given again (first on line " + std::to_string(it->second) + ")");
    }
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace cli
