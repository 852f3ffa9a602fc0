// The command-line parsers: the global option scanner (parseFlags), login's
// options (takeOptions) and a command's row (Lookup), the options of
// `containers set` and `scaling` (parseContainerFlags, parseScalingFlags)
// and the flag set of attach-node with its integer reader. The input is a list of words, each ended by a NUL byte. Each
// parser's result is compared with a plain reference written here.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands/account.h"
#include "cli/command_table.h"
#include "cli/flags.h"
#include "cli/commands/processes.h"
#include "fuzz_util.h"
#include "node/flag_set.h"

namespace {

using Words = std::vector<std::string>;

// ---- The global scanner ----

// Positional words as the scanner must leave them: a known spelling (the
// text before any "=") is taken out, with the next word when it takes a
// value and has none attached.
// Whether each global option spelling takes a value.
const std::map<std::string, bool>& spellings() {
  static const std::map<std::string, bool> table = [] {
    std::map<std::string, bool> t;
    for (const cli::Spelling& s : cli::globalOptionSpellings()) t[std::string(s.text)] = s.value;
    return t;
  }();
  return table;
}

Words referencePositional(const Words& args) {
  Words out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i].substr(0, args[i].find('='));
    auto it = spellings().find(name);
    if (it == spellings().end()) {
      out.push_back(args[i]);
    } else if (it->second && name.size() == args[i].size()) {
      ++i;  // the value, whatever it looks like
    }
  }
  return out;
}

void globalScanner(const Words& args) {
  cli::ParsedFlags p = cli::parseFlags(args);
  fuzz::Check(p.words == referencePositional(args), "parseFlags leaves other positional words");
  // The last --org wins.
  std::string org;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--org" || w == "-o") {
      org = i + 1 < args.size() ? args[i + 1] : "";
      ++i;
    } else if (w.starts_with("--org=") || w.starts_with("-o=")) {
      org = w.substr(w.find('=') + 1);
    } else {
      auto it = spellings().find(w);
      if (it != spellings().end() && it->second) ++i;
    }
  }
  fuzz::Check(p.flags.org == org, "parseFlags takes another --org", p.flags.org + " | " + org);
}

// ---- A command's own options, and the command table ----

// takeOptions keeps the words that are none of the options in order, and
// the value given last is the one set; a last --api-url without one keeps
// what was there.
void commandOptions(const Words& words) {
  client::Config cfg{.APIURL = "stored"};
  auto rest = cli::takeOptions(words, cli::kLoginOptions, cfg, cli::AtEnd::kKeep);
  fuzz::Check(rest.has_value(), "takeOptions refuses a text option's value");
  size_t at = 0;
  for (const std::string& w : *rest) {
    while (at < words.size() && words[at] != w) ++at;
    fuzz::Check(at < words.size(), "takeOptions leaves a word that is not in the input, or out of order", w);
    ++at;
  }
  std::string url = "stored";
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--api-url" && i + 1 < words.size()) {
      url = words[++i];
    } else if (words[i].starts_with("--api-url=")) {
      url = words[i].substr(words[i].find('=') + 1);
    }
  }
  fuzz::Check(cfg.APIURL == url, "takeOptions sets another --api-url", cfg.APIURL + " | " + url);
  size_t consumed = 0;
  if (const cli::Command* c = cli::Lookup(words, &consumed)) {
    fuzz::Check((consumed == 1 || consumed == 2) && consumed <= words.size() && c->word.contains(words[0]),
                "Lookup gives a row for other words");
  }
}

// ---- containers set and scaling ----

// A decimal integer, optional sign, no other character, within int64.
std::optional<int64_t> referenceInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > (static_cast<__int128>(1) << 63)) return std::nullopt;
  }
  if (negative) n = -n;
  if (n > INT64_MAX || n < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::optional<int64_t> referenceNumber(std::string_view value, char unit) {
  if (unit != 0 && value.ends_with(unit)) value.remove_suffix(1);
  return referenceInt(value);
}

void containerFlags(const Words& words) {
  auto got = cli::parseContainerFlags(std::span<const std::string>(words));
  // The reference: --opt VALUE or --opt=VALUE up to "--" or a word without "--".
  wire::SetContainerParams want;
  bool ok = true;
  size_t i = 0;
  for (; i < words.size() && ok; ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w.rfind("--", 0) != 0) break;
    size_t eq = w.find('=');
    std::string name = w.substr(0, eq), value;
    if (eq != std::string::npos) {
      value = w.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      ok = false;
      break;
    }
    if (name == "--role") {
      want.Role = value;
    } else if (name == "--cpu") {
      auto n = referenceNumber(value, 'm');
      ok = n.has_value();
      want.CPUMillicores = n;
    } else if (name == "--memory" || name == "--mem") {
      auto n = referenceNumber(value, 0);
      ok = n.has_value();
      want.MemoryMiB = n;
    } else if (name == "--position") {
      auto n = referenceNumber(value, 0);
      ok = n.has_value();
      want.Position = n;
    } else if (name == "--env") {
      size_t at = value.find('=');
      ok = at != std::string::npos;
      if (ok) want.Env[value.substr(0, at)] = value.substr(at + 1);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    fuzz::Check(!got.has_value(), "parseContainerFlags takes what the reference refuses");
    return;
  }
  if (i > words.size()) i = words.size();
  want.Command.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  fuzz::Check(got.has_value(), "parseContainerFlags refuses what the reference takes",
              got ? "" : got.error().Message());
  fuzz::Check(support::json::Encode(*got).value() == support::json::Encode(want).value(),
              "parseContainerFlags reads other values",
              support::json::Encode(*got).value() + " | " + support::json::Encode(want).value());
}

void scalingFlags(const Words& words) {
  auto got = cli::parseScalingFlags(std::span<const std::string>(words));
  wire::SetScalingParams want;
  bool ok = true;
  for (size_t i = 0; i < words.size() && ok; i += 2) {
    const std::string& name = words[i];
    std::string value = i + 1 < words.size() ? words[i + 1] : "";
    if (value.empty()) {
      ok = false;
    } else if (name == "--mode") {
      want.Mode = value;
    } else if (name == "--min" || name == "--max") {
      auto n = referenceNumber(value, 0);
      ok = n.has_value();
      (name == "--min" ? want.MinReplicas : want.MaxReplicas) = n;
    } else if (name == "--min-size") {
      want.MinSize = value;
    } else if (name == "--max-size") {
      want.MaxSize = value;
    } else if (name == "--size") {
      want.Size = value;
    } else if (name == "--target") {
      auto n = referenceNumber(value, '%');
      ok = n.has_value();
      want.TargetPercent = n;
    } else if (name == "--lead") {
      auto n = referenceNumber(value, 's');
      ok = n.has_value();
      want.LeadSeconds = n;
    } else {
      ok = false;
    }
  }
  if (ok && want.Mode.empty()) ok = false;
  fuzz::Check(got.has_value() == ok, "parseScalingFlags and the reference disagree on success",
              got ? "" : got.error().Message());
  if (ok) {
    fuzz::Check(support::json::Encode(*got).value() == support::json::Encode(want).value(),
                "parseScalingFlags reads other values");
  }
}

// ---- attach-node ----

// An integer as the flag set reads it: sign; 0x, 0o, 0b or a leading 0 for
// octal; "_" only between digits (a base prefix counting as one), checked
// after the digits; a value out of range fails at the digit that overflows.
support::Result<int64_t> referenceFlagInt(std::string_view text) {
  const support::Error syntax("parse error"), range("value out of range");
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  unsigned base = 10;
  std::string_view digits = s;
  bool prefixed = false;
  if (s[0] == '0') {
    base = 8;
    digits = s.substr(1);
    if (s.size() >= 3) {
      char p = static_cast<char>(s[1] | 0x20);
      if (p == 'x' || p == 'o' || p == 'b') {
        base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
        digits = s.substr(2);
        prefixed = true;
      }
    }
  }
  unsigned __int128 n = 0;
  bool underscores = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return syntax;
    }
    if (d >= base) return syntax;
    n = n * base + d;
    if (n > UINT64_MAX) return range;
  }
  if (underscores) {
    // Between digits only: never first (unless after a prefix), never last,
    // never two in a row.
    std::string_view u = prefixed ? digits : s;
    bool prev_digit = prefixed;
    for (char c : u) {
      if (c == '_') {
        if (!prev_digit) return syntax;
        prev_digit = false;
      } else {
        prev_digit = true;
      }
    }
    if (!prev_digit) return syntax;
  }
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  if (!negative && n >= limit) return range;
  if (negative && n > limit) return range;
  return negative ? static_cast<int64_t>(-static_cast<__int128>(n)) : static_cast<int64_t>(n);
}

void attachNodeFlags(const Words& words, std::FILE* sink) {
  nodeagent::FlagSet flags("attach-node");
  std::string token, api, name, address, state;
  int64_t cpu = 0, memory = 0, storage = 0, max_workloads = 0;
  // The same declarations as attach-node's.
  flags.String(&token, "token", "", "the one-time enrollment token (required)");
  flags.String(&api, "api", "", "the control plane's API base URL (required)");
  flags.String(&name, "name", "", "what to call this host (defaults to its hostname)");
  flags.String(&address, "address", "", "where this host is reached (required)");
  flags.Int(&cpu, "cpu", 0, "millicores the platform may use (required)");
  flags.Int(&memory, "memory", 0, "MiB the platform may use (required)");
  flags.Int(&storage, "storage", 0, "GiB the platform may use");
  flags.Int(&max_workloads, "max-workloads", 0, "cap on workloads placed here; 0 means the default of 100");
  flags.String(&state, "state-dir", "/var/lib/tarvolin/node", "where this host's keys live");
  auto r = flags.Parse(words, sink);
  if (r) {
    const Words& rest = flags.Args();
    fuzz::Check(rest.size() <= words.size() &&
                    std::equal(rest.begin(), rest.end(), words.end() - static_cast<std::ptrdiff_t>(rest.size())),
                "the words after the flags are not the input's last words");
  }
  for (const std::string& w : words) {
    auto got = nodeagent::parseFlagInt(w);
    auto want = referenceFlagInt(w);
    fuzz::Check(got.has_value() == want.has_value(), "parseFlagInt and the reference disagree on success", w);
    if (got) {
      fuzz::Check(*got == *want, "parseFlagInt reads another value", w);
    } else {
      fuzz::Check(got.error().Message() == want.error().Message(), "parseFlagInt fails another way",
                  w + ": " + got.error().Message() + " | " + want.error().Message());
    }
  }
}

std::FILE* sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sink = std::fopen("/dev/null", "w");
  fuzz::Check(sink != nullptr, "cannot open /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Words words = fuzz::Words(fuzz::View(data, size));
  globalScanner(words);
  commandOptions(words);
  containerFlags(words);
  scalingFlags(words);
  attachNodeFlags(words, sink);
  return 0;
}
