// The NAME=VALUE lines of `env import` (ParseEnvFile). The input is the
// text itself. Beside finding no crash, the target checks what the reader
// promises: names are whole, unique and in order; an error is a usage error
// that names a line of the text; the same text with CR LF line breaks reads
// the same; and every value read, written back in double quotes (or single
// quotes, or bare, where it can be), reads back unchanged.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "cli/env_file.h"
#include "fuzz_util.h"

namespace {

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The line number an error names ("line N: ..."), or -1.
int errorLine(const std::string& message) {
  if (!message.starts_with("line ")) return -1;
  size_t colon = message.find(": ");
  if (colon == std::string::npos || colon == 5) return -1;
  int n = 0;
  for (size_t i = 5; i < colon; ++i) {
    if (message[i] < '0' || message[i] > '9' || n > 1000000) return -1;
    n = n * 10 + (message[i] - '0');
  }
  return n;
}

std::string doubleQuoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Whether a value can be written bare and read back as it is.
bool bareSafe(const std::string& v) {
  if (v.empty()) return true;
  if (v.front() == '\'' || v.front() == '"' || v.front() == ' ' || v.front() == '\t') return false;
  if (v.back() == ' ' || v.back() == '\t') return false;
  return v.find_first_of("#\n") == std::string::npos;
}

void readBack(const std::vector<cli::EnvValue>& values, int form) {
  std::string text;
  for (const cli::EnvValue& v : values) {
    text += form == 1 ? "export " : "";
    text += v.name + "=";
    if (form == 2 && v.value.find_first_of("'\n\r") == std::string::npos) {
      text += "'" + v.value + "'";
    } else if (form == 3 && bareSafe(v.value) && v.value.find('\r') == std::string::npos) {
      text += v.value;
    } else {
      text += doubleQuoted(v.value);
    }
    text += "  # written back\n";
  }
  auto again = cli::ParseEnvFile(text);
  fuzz::Check(again.has_value(), "values written back do not read", again ? "" : again.error().Message());
  fuzz::Check(again->size() == values.size(), "values written back read as another number of values");
  for (size_t i = 0; i < values.size(); ++i) {
    fuzz::Check((*again)[i].name == values[i].name, "a name written back reads otherwise", values[i].name);
    fuzz::Check((*again)[i].value == values[i].value, "a value written back reads otherwise", values[i].value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::View(data, size));
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto got = cli::ParseEnvFile(text);

  if (!got) {
    fuzz::Check(support::IsUsageError(got.error()), "an error of the text is not a usage error");
    int line = errorLine(got.error().Message());
    fuzz::Check(line >= 1 && line <= lines, "an error names no line of the text", got.error().Message());
  } else {
    std::set<std::string> names;
    int last = 0;
    for (const cli::EnvValue& v : *got) {
      fuzz::Check(!v.name.empty() && std::all_of(v.name.begin(), v.name.end(), nameChar), "a name is not whole",
                  v.name);
      fuzz::Check(names.insert(v.name).second, "a name is given twice", v.name);
      fuzz::Check(v.line > last && v.line <= lines, "lines out of order or past the end");
      last = v.line;
    }
    for (int form = 0; form < 4; ++form) readBack(*got, form);
  }

  // CR LF line breaks read as LF ones do.
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto other = cli::ParseEnvFile(crlf);
    fuzz::Check(other.has_value() == got.has_value(), "CR LF line breaks change whether the text reads");
    if (got) {
      fuzz::Check(other->size() == got->size(), "CR LF line breaks change the number of values");
      for (size_t i = 0; i < got->size(); ++i) {
        fuzz::Check((*other)[i].name == (*got)[i].name && (*other)[i].value == (*got)[i].value &&
                        (*other)[i].line == (*got)[i].line,
                    "CR LF line breaks change a value");
      }
    } else {
      fuzz::Check(other.error().Message() == got.error().Message(), "CR LF line breaks change the error",
                  other.error().Message() + " | " + got.error().Message());
    }
  }
  return 0;
}
