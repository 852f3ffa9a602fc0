#include "cli/complete.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "cli/command_table.h"
#include "cli/flags.h"
#include "support/atomic_file.h"
#include "support/context.h"
#include "support/encoding.h"
#include "support/file.h"
#include "support/json.h"
#include "support/terminal.h"
#include "support/text.h"
#include "support/time.h"

namespace cli {

using support::Result;

namespace {

constexpr std::string_view kAttachNode = "attach-node";
constexpr auto kDeadline = std::chrono::seconds(1);

// ---- What the usage of a row takes ----

struct Takes {
  Kind kind = Kind::kNone;
  std::vector<std::string> choices;
};

// The words of a row's usage after its command word and sub-word: what each
// positional word takes, and what the value of each of its options takes.
struct RowTakes {
  std::vector<Takes> positional;
  std::map<std::string, Takes, std::less<>> values;
};

// A usage word without its brackets and ellipsis: "[--min-size" is
// "--min-size", "RUNG]" is "RUNG", "[ARGS...]" is "ARGS".
std::string_view bare(std::string_view t) {
  while (t.starts_with('[')) t.remove_prefix(1);
  while (t.ends_with(']')) t.remove_suffix(1);
  if (t.ends_with("...")) t.remove_suffix(3);
  while (t.ends_with(']')) t.remove_suffix(1);
  return t;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What a usage word names. Spelled-out choices ("public|team|private") are
// offered in brackets or as an option's value; bare, they are a group's
// sub-words, which the scripts offer themselves, unless the command has no
// sub-words (`completion bash|zsh|fish|powershell`).
Takes takesOf(std::string_view word, std::string_view t, bool choices_allowed) {
  if (t == "APP") return {Kind::kApps, {}};
  if (t == "TEMPLATE") return {Kind::kTemplates, {}};
  if (t == "RUNG") return {Kind::kSizes, {}};
  if (t == "SLUG" && word == "org") return {Kind::kOrgs, {}};
  if (t == "NAME") {
    if (word == "schedule") return {Kind::kSchedules, {}};
    if (word == "ps") return {Kind::kProcesses, {}};
    if (word == "containers") return {Kind::kContainers, {}};
    if (word == "vpn") return {Kind::kDevices, {}};
  }
  bool spelled = t.find('|') != std::string_view::npos &&
                 std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '|'; });
  if (spelled && choices_allowed) return {Kind::kChoices, split(t, '|')};
  return {};
}

bool takesValue(std::span<const Spelling> spellings, std::string_view option) {
  return std::any_of(spellings.begin(), spellings.end(),
                     [&](const Spelling& s) { return s.text == option && s.value; });
}

// Whether a command word takes a value as one of the row's own options or
// as a global one.
bool optionTakesValue(const Command& row, std::string_view option) {
  return takesValue(row.options, option) || takesValue(globalOptionSpellings(), option);
}

// Whether some row of the command word has a sub-word.
bool hasSubWords(std::string_view word) {
  return std::any_of(Commands().begin(), Commands().end(),
                     [&](const Command& c) { return c.word.contains(word) && !c.sub.empty(); });
}

RowTakes rowTakes(const Command& row) {
  RowTakes out;
  std::string_view word = row.word.front();
  const bool bare_choices = !hasSubWords(word);
  std::vector<std::string> tokens = split(row.usage, ' ');
  size_t i = row.sub.empty() ? 1 : 2;
  for (; i < tokens.size(); ++i) {
    std::string_view t = bare(tokens[i]);
    if (t == "|" || t == "--" || t.empty()) break;
    if (t.starts_with('-')) {
      if (optionTakesValue(row, t) && i + 1 < tokens.size()) {
        out.values[std::string(t)] = takesOf(word, bare(tokens[i + 1]), true);
        ++i;
      }
      continue;
    }
    out.positional.push_back(takesOf(word, t, bare_choices || tokens[i].starts_with('[')));
  }
  // The last name a creating row takes is a new one: nothing to offer.
  if (row.sub.contains("create") || row.sub.contains("add")) {
    for (auto it = out.positional.rbegin(); it != out.positional.rend(); ++it) {
      if (it->kind != Kind::kNone) {
        *it = {};
        break;
      }
    }
  }
  return out;
}

// What the value of a global option takes: the organisation of --org (in
// any spelling), the container of --container.
Takes globalValueTakes(std::string_view option) {
  if (!takesValue(globalOptionSpellings(), option)) return {};
  constexpr char kMark[] = "\x01";
  globalFlags f = parseFlags({std::string(option), kMark}).flags;
  if (f.org == kMark) return {Kind::kOrgs, {}};
  if (f.container == kMark) return {Kind::kContainers, {}};
  return {};
}

// ---- Asking the server, and the cache ----

struct CachedAnswer {
  std::string Query;
  int64_t At = 0;  // when it was asked, in seconds since 1970
  std::vector<std::string> Names;
  static constexpr auto kFields = support::json::Fields(support::json::Field("query", &CachedAnswer::Query),
                                                        support::json::Field("at", &CachedAnswer::At),
                                                        support::json::Field("names", &CachedAnswer::Names));
};

struct CacheFile {
  std::string Org;
  std::vector<CachedAnswer> Answers;
  static constexpr auto kFields = support::json::Fields(support::json::Field("org", &CacheFile::Org),
                                                        support::json::Field("answers", &CacheFile::Answers));
};

// The cache file for an API URL and organisation: its name is a digest of
// the two (FNV-1a, 64 bits), so neither shows in it.
Result<std::string> cachePath(std::string_view url, std::string_view org) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  mix(url);
  mix("\n");
  mix(org);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(h >> (56 - 8 * i));
  std::string dir = TRY(support::UserCacheDir());
  return support::JoinPath(support::JoinPath(dir, "tarvolin"), "completion-" + support::HexEncode(bytes) + ".json");
}

// The answers of the cache file still alive at `now`, for this organisation.
// Names are only taken from the user's own private file in a folder of the
// user's own that no one else may write to, never through a link: a shared
// XDG_CACHE_HOME must not let another user plant names.
CacheFile readCache(const std::string& path, const std::string& org, int64_t now) {
  CacheFile file;
  if (!support::CheckPrivateDir(support::DirName(path))) return CacheFile{.Org = org, .Answers = {}};
  auto text = support::ReadRegularFile(path, {.private_only = true});
  if (!text || !support::json::DecodeString(*text, file) || file.Org != org)
    return CacheFile{.Org = org, .Answers = {}};
  std::erase_if(file.Answers,
                [now](const CachedAnswer& a) { return a.At > now || now - a.At >= kCompletionCacheLife.count(); });
  return file;
}

// Writes the cache file, only in a folder that readCache would read.
void writeCache(const std::string& path, const CacheFile& file) {
  const std::string dir = support::DirName(path);
  if (!support::MkdirAll(dir, 0700) || !support::CheckPrivateDir(dir)) return;
  auto text = support::json::Encode(file);
  if (!text) return;
  const std::string name = support::BaseName(path);
  (void)support::WriteFileAtomic(path, *text,
                                 {.temp = support::TempName::Random("." + name + "-"),
                                  .mode = 0600,
                                  .sync = false,
                                  .messages = support::AtomicMessages::Steps(name)});
}

template <class T, class Name>
std::vector<std::string> namesOf(const T& records, Name name) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(name(r));
  return out;
}

// The names of a kind, from the server.
Result<std::vector<std::string>> ask(Invocation& in, Kind kind, const std::string& org, const std::string& app) {
  client::Client& api = in.api();
  auto slug = [](const auto& r) { return r.Slug; };
  auto name = [](const auto& r) { return r.Name; };
  switch (kind) {
    case Kind::kApps: return namesOf(TRY(api.ListApps(in.ctx, org)), slug);
    case Kind::kOrgs: return namesOf(TRY(api.ListOrgs(in.ctx)), slug);
    case Kind::kSchedules: return namesOf(TRY(api.ListSchedules(in.ctx, org, app)), name);
    case Kind::kProcesses: return namesOf(TRY(api.ListProcesses(in.ctx, org, app)), name);
    case Kind::kContainers: return namesOf(TRY(api.ListContainers(in.ctx, org, app)), name);
    case Kind::kDevices: return namesOf(TRY(api.GetVPN(in.ctx, org)).Devices, name);
    case Kind::kTemplates: return namesOf(TRY(api.Catalog(in.ctx)), slug);
    case Kind::kSizes: return namesOf(TRY(api.Sizes(in.ctx)), name);
    case Kind::kNone:
    case Kind::kChoices: break;
  }
  return std::vector<std::string>{};
}

// How the cache names a question ("schedules web").
std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::kApps: return "apps";
    case Kind::kOrgs: return "orgs";
    case Kind::kSchedules: return "schedules";
    case Kind::kProcesses: return "processes";
    case Kind::kContainers: return "containers";
    case Kind::kDevices: return "devices";
    case Kind::kTemplates: return "templates";
    case Kind::kSizes: return "sizes";
    case Kind::kNone:
    case Kind::kChoices: break;
  }
  return "";
}

// Whether the names of a kind belong to an organisation (and so need one).
bool perOrg(Kind kind) { return kind != Kind::kOrgs && kind != Kind::kTemplates && kind != Kind::kSizes; }

// Whether a name's bytes are safe on a command line as they are: no shell
// syntax, no leading "-" (a shell would offer it as an option of this
// program's, --api-url=... say), and nothing a table would show escaped
// (controls, format characters, bytes that are not UTF-8).
bool plainName(std::string_view name) {
  return !name.empty() && !name.starts_with('-') && support::Sanitize(name) == name &&
         std::all_of(name.begin(), name.end(), [](char ch) {
           auto c = static_cast<unsigned char>(ch);
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                  std::string_view("-_.@%+=:,/").find(ch) != std::string_view::npos;
         });
}

}  // namespace

Slot SlotFor(std::span<const std::string> words) {
  if (words.empty()) return {};
  const std::string& cur = words.back();
  Words before(words.begin(), words.end() - 1);
  ParsedFlags parsed = parseFlags(before);
  size_t consumed = 0;
  const Command* row = Lookup(parsed.words, &consumed);
  if (row != nullptr && row->word.contains(kAttachNode)) return {};
  std::optional<RowTakes> takes;
  if (row != nullptr) takes = rowTakes(*row);

  // The app a name belongs to: the first word after the row's words.
  Slot slot;
  if (takes && !takes->positional.empty() && takes->positional[0].kind == Kind::kApps &&
      parsed.words.size() > consumed) {
    slot.app = parsed.words[consumed];
  }
  auto valueOf = [&](std::string_view option) -> Takes {
    if (takes) {
      if (auto it = takes->values.find(option); it != takes->values.end()) return it->second;
    }
    return globalValueTakes(option);
  };

  Takes t;
  if (cur.starts_with('-')) {
    size_t eq = cur.find('=');
    if (eq == std::string::npos) return {};
    t = valueOf(std::string_view(cur).substr(0, eq));
    slot.prefix = cur.substr(eq + 1);
  } else if (!before.empty() && before.back().starts_with('-') && before.back().find('=') == std::string::npos &&
             (takesValue(globalOptionSpellings(), before.back()) || (row && optionTakesValue(*row, before.back())))) {
    t = valueOf(before.back());
    slot.prefix = cur;
  } else {
    if (!takes) return {};
    // The positional words so far, the row's own options and their values
    // passed over.
    size_t index = 0;
    for (size_t i = consumed; i < parsed.words.size(); ++i) {
      const std::string& w = parsed.words[i];
      if (w.starts_with('-') && w != "-") {
        if (w.find('=') == std::string::npos && takesValue(row->options, w)) ++i;
        continue;
      }
      ++index;
    }
    if (index >= takes->positional.size()) return {};
    t = takes->positional[index];
    slot.prefix = cur;
  }
  slot.kind = t.kind;
  slot.choices = std::move(t.choices);
  // A schedule, process type or container belongs to an app; nothing else
  // asks about one.
  bool needs_app = t.kind == Kind::kSchedules || t.kind == Kind::kProcesses || t.kind == Kind::kContainers;
  if (!needs_app) slot.app.clear();
  if (slot.kind == Kind::kNone || (needs_app && slot.app.empty())) return {};
  return slot;
}

std::vector<std::string> Offered(const std::vector<std::string>& names, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (n.starts_with(prefix) && plainName(n) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

void Complete(std::span<const std::string> words, const Settings& settings) {
  Slot slot = SlotFor(words);
  std::vector<std::string> names;
  if (slot.kind == Kind::kChoices) {
    names = slot.choices;
  } else if (slot.kind != Kind::kNone) {
    // An interrupt ends the asking, as it ends any command's.
    support::SignalScope signals;
    // The server is asked only as a command could ask it: with settings that
    // read and a token that goes to its own installation. Nothing is tried
    // again: the answer must come within the second.
    if (!settings.Check(Stops::kClient) || !settings.Check(Stops::kSending)) return;
    auto cfg = client::LoadConfig(settings.location(), settings.overrides());
    if (!cfg || !cfg->CheckCredentials()) return;
    Settings once = settings;
    once.retry.reset();
    ParsedFlags parsed = parseFlags(Words(words.begin(), words.end() - 1));
    size_t consumed = 0;
    const Command* row = Lookup(parsed.words, &consumed);
    static constexpr Command kNoRow{"__complete", "", "__complete", Needs::kConfig, nullptr};
    const support::Context ctx = signals.context().WithTimeout(kDeadline);
    Invocation in(ctx, *cfg, {}, parsed.flags, row ? *row : kNoRow, once);
    std::string org;
    if (perOrg(slot.kind)) {
      auto o = in.org();
      if (!o) return;
      org = *o;
    }
    const std::string query = std::string(kindName(slot.kind)) + (slot.app.empty() ? "" : " " + slot.app);
    const int64_t now = support::Now().unix_seconds;
    auto path = cachePath(in.api().BaseURL, org);
    CacheFile cache = path ? readCache(*path, org, now) : CacheFile{};
    auto hit = std::find_if(cache.Answers.begin(), cache.Answers.end(),
                            [&](const CachedAnswer& a) { return a.Query == query; });
    if (hit != cache.Answers.end()) {
      names = hit->Names;
    } else {
      auto asked = ask(in, slot.kind, org, slot.app);
      if (!asked) return;
      names = std::move(*asked);
      if (path) {
        cache.Answers.push_back({.Query = query, .At = now, .Names = names});
        writeCache(*path, cache);
      }
    }
  }
  std::string out;
  for (const std::string& n : Offered(names, slot.prefix)) out += n + "\n";
  support::WriteOut(stdout, out);
  // A shell that stopped listening gets no error line either.
  std::fflush(stdout);
  std::clearerr(stdout);
}

}  // namespace cli
