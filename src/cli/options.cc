/*
 * Splits and checks single words for the option walkers and builds the errors they return.
 * setOption reads a number with parseInt and a map entry with splitNameValue, and answers an empty
 * result with badValue.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

#include "support/text.h"

namespace cli {

std::optional<NameValue> splitNameValue(std::string_view word) {
  size_t eq = word.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return NameValue{word.substr(0, eq), word.substr(eq + 1)};
}

std::optional<int64_t> parseInt(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars reads a leading minus but not a plus, so "+5" is passed on as "5"; "+-5" was
  // already refused above.
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

support::Error needsValue(std::string_view name) { return support::UsageError(std::string(name) + " needs a value"); }

support::Error unknownFlag(std::string_view name) {
  return support::UsageError("unknown flag " + support::Quote(name));
}

std::string withQuoted(std::string_view text, std::string_view value) {
  std::string message(text);
  // Only the first %q is replaced, and a text without one is returned unchanged.
  if (size_t at = message.find("%q"); at != std::string::npos) message.replace(at, 2, support::Quote(value));
  return message;
}

support::Error badValue(std::string_view text, std::string_view value) {
  return support::UsageError(withQuoted(text, value));
}

}  // namespace cli
