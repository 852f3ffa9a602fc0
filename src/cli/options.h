// The words a command reads itself, one small table per command. Each row
// names an option's spellings (the first is the one shown), the member of the
// command's record it fills, and the error for a value that does not read.
// The walkers below parse with a table; the command table hands the same
// rows' spellings to the completions and the manual page's check.
//
//   struct Params { std::string role; std::optional<int64_t> cpu; };
//   constexpr Option<Params> kOptions[] = {
//       {"--role", &Params::role},
//       {{"--cpu", "--millicores"}, &Params::cpu, "%q is not a number of millicores", 'm'},
//   };
//   Params p;
//   size_t start = TRY(readLeadingOptions(words, kOptions, p));  // --cpu=250m --role init -- ls: 4
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/error.h"

namespace cli {

using Words = std::vector<std::string>;

// A word and its other spellings, the first being the one shown:
// {"rm", "remove", "delete"}. The empty text names nothing.
class Names {
 public:
  static constexpr size_t kMost = 4;

  constexpr Names() = default;
  template <std::convertible_to<std::string_view>... More>
    requires(sizeof...(More) < kMost)
  constexpr Names(const char* first, More... more)  // NOLINT(google-explicit-constructor)
      : names_{first, more...}, size_(std::string_view(first).empty() ? 0 : 1 + sizeof...(More)) {}

  constexpr const std::string_view* begin() const { return names_.data(); }
  constexpr const std::string_view* end() const { return names_.data() + size_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  // The spelling shown; empty when there is none.
  constexpr std::string_view front() const { return names_[0]; }
  constexpr bool contains(std::string_view word) const {
    for (std::string_view n : *this) {
      if (n == word) return true;
    }
    return false;
  }

 private:
  std::array<std::string_view, kMost> names_{};
  size_t size_ = 0;
};

// What an option fills in its record R: a switch, a text, an optional text,
// an optional number, a list (each value appended) or a NAME=VALUE map.
template <class R>
using Member = std::variant<bool R::*, std::string R::*, std::optional<std::string> R::*, std::optional<int64_t> R::*,
                            std::vector<std::string> R::*, std::map<std::string, std::string> R::*>;

// One option of a command: its spellings, the member it fills, and the error
// for a value that does not read (%q stands for the value, quoted). A number
// may carry `unit` as its last character ("250m", "70%").
template <class R>
struct Option {
  Names names;
  Member<R> member;
  std::string_view bad = {};
  char unit = 0;

  // A switch takes no value; every other option takes one.
  constexpr bool takesValue() const { return !std::holds_alternative<bool R::*>(member); }
  // Texts, switches and lists take any value; numbers and maps can refuse one.
  constexpr bool alwaysReads() const {
    return !std::holds_alternative<std::optional<int64_t> R::*>(member) &&
           !std::holds_alternative<std::map<std::string, std::string> R::*>(member);
  }
};

// One spelling of an option and whether it takes a value: what the
// completions offer for a row.
struct Spelling {
  std::string_view text;
  bool value = false;
};

// Every spelling of a table, in its order: a command row's option list.
template <const auto& kTable>
inline constexpr auto kSpellingsOf = [] {
  constexpr size_t n = [] {
    size_t count = 0;
    for (const auto& o : kTable) count += o.names.size();
    return count;
  }();
  std::array<Spelling, n> out{};
  size_t i = 0;
  for (const auto& o : kTable) {
    for (std::string_view name : o.names) out[i++] = {name, o.takesValue()};
  }
  return out;
}();

// True when no row of the table can refuse a value.
template <class R, size_t N>
constexpr bool alwaysReads(const Option<R> (&table)[N]) {
  for (const Option<R>& o : table) {
    if (!o.alwaysReads()) return false;
  }
  return true;
}

// ---- Words ----

// A word split at its first "=": "A=b=c" gives "A" and "b=c", "A=" gives "A"
// and "". A word without "=" has no value.
struct NameValue {
  std::string_view name;
  std::string_view value;
};
std::optional<NameValue> splitNameValue(std::string_view word);

// A decimal integer with an optional leading sign and nothing else: no white
// space, no unit, nothing out of range.
std::optional<int64_t> parseInt(std::string_view text);

// The errors the walkers give: "--cpu needs a value", "unknown flag
// \"--verbose\"", and a row's own text with the value quoted for %q.
support::Error needsValue(std::string_view name);
support::Error unknownFlag(std::string_view name);
support::Error badValue(std::string_view text, std::string_view value);
// A row's error text with the value quoted in place of its %q.
std::string withQuoted(std::string_view text, std::string_view value);

// ---- Tables ----

// The row with the spelling, or null.
template <class R>
const Option<R>* findOption(std::span<const Option<R>> table, std::string_view spelling) {
  for (const Option<R>& o : table) {
    if (o.names.contains(spelling)) return &o;
  }
  return nullptr;
}

// Fills the row's member from the value: a switch is set whatever the value,
// a text or number replaces an earlier one, a list appends, and a NAME=VALUE
// entry replaces an earlier entry for the same NAME.
template <class R>
support::Result<void> setOption(const Option<R>& o, R& out, std::string value) {
  return std::visit(
      [&](auto member) -> support::Result<void> {
        using T = std::remove_reference_t<decltype(out.*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.*member = true;
        } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
          std::string_view digits = value;
          if (o.unit != 0 && digits.ends_with(o.unit)) digits.remove_suffix(1);
          std::optional<int64_t> n = parseInt(digits);
          if (!n) return badValue(o.bad, value);
          out.*member = *n;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          (out.*member).push_back(std::move(value));
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          std::optional<NameValue> entry = splitNameValue(value);
          if (!entry) return badValue(o.bad, value);
          (out.*member)[std::string(entry->name)] = std::string(entry->value);
        } else {
          out.*member = std::move(value);
        }
        return {};
      },
      o.member);
}

// ---- Walkers ----

// What a value option that is the last word, with no "=", does.
enum class AtEnd {
  kEmpty,  // it takes the empty value
  kKeep,   // it changes nothing
};

// Takes the table's options out of the words wherever they stand and returns
// the other words in order. A word is split at its first "=" and looked up by
// the part before it. A switch is set (a value after "=" is ignored); an
// option with a value takes the one after "=", else the next word whatever it
// looks like, else `at_end` says. A later value replaces an earlier one. Only
// a row that can refuse a value fails the walk.
template <class R>
support::Result<Words> takeOptions(const Words& words, std::type_identity_t<std::span<const Option<R>>> table, R& out,
                                   AtEnd at_end) {
  Words rest;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& word = words[i];
    std::optional<NameValue> attached = splitNameValue(word);
    const Option<R>* o = findOption(table, attached ? attached->name : std::string_view(word));
    if (o == nullptr) {
      rest.push_back(word);
      continue;
    }
    std::string value;
    if (!o->takesValue()) {
      // a switch: nothing more to read
    } else if (attached) {
      value = attached->value;
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else if (at_end == AtEnd::kKeep) {
      continue;
    }
    TRY(setOption(*o, out, std::move(value)));
  }
  return rest;
}

// Reads options from the first word up to the command and returns where the
// command starts: a word that is exactly "--" ends the options and is passed
// over; a word not starting with "--" ends them and is the command's first.
// An option is --name=value, or --name followed by its value whatever it
// looks like; --name as the last word needs a value, and is reported so
// before its name is looked up.
template <class R>
support::Result<size_t> readLeadingOptions(std::span<const std::string> words,
                                           std::type_identity_t<std::span<const Option<R>>> table, R& out) {
  size_t i = 0;
  for (; i < words.size(); i++) {
    const std::string& word = words[i];
    if (word == "--") return i + 1;
    if (!word.starts_with("--")) break;
    std::optional<NameValue> attached = splitNameValue(word);
    std::string_view name = attached ? attached->name : std::string_view(word);
    std::string value;
    if (attached) {
      value = attached->value;
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return needsValue(name);
    }
    const Option<R>* o = findOption(table, name);
    if (o == nullptr) return unknownFlag(name);
    TRY(setOption(*o, out, std::move(value)));
  }
  return i;
}

// Reads the words strictly in pairs, an option's name and then its value
// whatever it looks like; there is no "=" form. An empty or missing value
// fails before the name is looked up.
template <class R>
support::Result<void> readOptionPairs(std::span<const std::string> words,
                                      std::type_identity_t<std::span<const Option<R>>> table, R& out) {
  for (size_t i = 0; i < words.size(); i += 2) {
    const std::string& name = words[i];
    std::string value = i + 1 < words.size() ? words[i + 1] : std::string();
    if (value.empty()) return needsValue(name);
    const Option<R>* o = findOption(table, name);
    if (o == nullptr) return unknownFlag(name);
    TRY(setOption(*o, out, std::move(value)));
  }
  return {};
}

}  // namespace cli
