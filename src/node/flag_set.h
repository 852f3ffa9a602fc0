// The flag parser of attach-node: its flags, their help listing and the
// messages of a failed parse.
//
//   FlagSet flags("attach-node");
//   std::string token;
//   int64_t cpu = 0;
//   flags.String(&token, "token", "", "the one-time enrollment token (required)");
//   flags.Int(&cpu, "cpu", 0, "millicores the platform may use (required)");
//   flags.usage_header = "...\n";
//   TRY(flags.Parse(words, stderr));   // "-token t --cpu=0x10 rest" works
//
// A flag is written with one or two dashes, its value after "=" or as the
// next word. Parsing stops at the first word that is not a flag, or after
// "--". -h and --help (unless declared) ask for the help text, also among
// the words after the flags (before a "--"), so that a request for help
// never runs the command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace nodeagent {

// The message a help request fails with.
inline constexpr std::string_view kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Declares a text flag stored in *p, starting at `def`.
  void String(std::string* p, std::string name, std::string def, std::string help);
  // Declares an integer flag stored in *p, starting at `def`. Values may be
  // written in decimal, with 0x, 0o or 0b, or in octal with a leading 0.
  void Int(int64_t* p, std::string name, int64_t def, std::string help);

  // Text written before the flag listing by the usage output.
  std::string usage_header;

  // Parses the words. On failure the message (except for a help request)
  // and then the usage text go to `err`, and the failure is returned.
  support::Result<void> Parse(const std::vector<std::string>& words, std::FILE* err);

  // The words after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // The flag listing: every flag in name order, with kind, help and any
  // default that is not the kind's zero value.
  std::string Defaults() const;
  // usage_header followed by Defaults().
  std::string Usage() const { return usage_header + Defaults(); }
  const std::string& name() const { return name_; }
  // The names of the declared flags, without dashes, in declared order.
  std::vector<std::string> Names() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string* text = nullptr;
    int64_t* number = nullptr;
    std::string def_text;  // the default as text, as the listing shows it
    bool def_is_zero = true;
  };
  const Flag* find(std::string_view name) const;
  support::Result<void> parseOne(const std::vector<std::string>& words, size_t& i, bool& done);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
};

// Reads an integer the way integer flags do: optional sign, then decimal,
// 0x/0o/0b prefixed, or 0-led octal; "_" may separate digits. Fails with
// "parse error" or "value out of range".
support::Result<int64_t> parseFlagInt(std::string_view text);

}  // namespace nodeagent
