// The global option scanner: takes the program's options out of any position
// on the command line and leaves the other words in order.
//
//   auto [words, flags] = parseFlags({"app", "show", "web", "--org", "acme"});
//   // words == {"app", "show", "web"}, flags.org == "acme"
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/options.h"

namespace cli {

// The options record; every field starts empty.
struct globalFlags {
  std::string org;
  bool json = false;
  std::string image;
  std::string build;
  std::string branch;
  bool secret = false;
  bool noAutoDeploy = false;
  bool wait = false;
  bool noWait = false;
  bool clear = false;
  std::string container;
  std::string at;
  std::string timezone;
  std::string overrun;
  bool enable = false;
  bool disable = false;
  std::string out;
  std::vector<std::string> set;
  std::vector<std::string> ask;
};

struct ParsedFlags {
  Words words;        // positional words, in command-line order
  globalFlags flags;  // the options found
};

// Never fails and never prints; unknown options are positional words.
ParsedFlags parseFlags(const Words& args);

// Every spelling the scanner takes out, in the order of its table.
std::span<const Spelling> globalOptionSpellings();

}  // namespace cli
