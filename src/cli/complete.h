// Dynamic completion: the hidden command word `__complete`, which the bash,
// zsh and fish scripts (completion.h) call with the words typed so far.
//
//   $ tarvolin __complete logs w
//   web
//   worker
//
// The words are those after the program's name, the last one being the word
// under the cursor ("" after a space). The answer is the names the server
// knows wherever the command's usage takes one (an APP, an organisation's
// SLUG, a schedule's or process type's or container's or VPN device's NAME,
// a TEMPLATE, a size RUNG), the choices a usage spells out ("public|team|
// private"), and organisations and containers after --org and --container,
// one to a line, those that start with the word under the cursor.
//
// It never prompts, never prints an error (a failure is no answer), never
// writes the configuration, and gives up after one second, the request
// included. Answers are kept for 60 seconds per API URL and organisation in
// the user's cache folder (a file of mode 0600 written whole through the
// atomic writer; the token is in neither its name nor its contents), so a
// second Tab is answered at once.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "cli/settings.h"

namespace cli {

// What a word of a command's usage names.
enum class Kind {
  kNone,  // nothing to offer: free text, a number, a new name
  kApps,
  kOrgs,
  kSchedules,
  kProcesses,
  kContainers,
  kDevices,
  kTemplates,
  kSizes,
  kChoices,  // the alternatives the usage spells out
};

// What the word under the cursor stands for, read from the command table.
struct Slot {
  Kind kind = Kind::kNone;
  std::vector<std::string> choices;  // for kChoices
  std::string app;                   // the app a name belongs to (schedules, processes, containers)
  std::string prefix;                // what the word holds so far (after "=" for --opt=value)
};

// The slot of the last word; kNone when there is nothing to offer.
Slot SlotFor(std::span<const std::string> words);

// Of `names`, those to offer for `prefix`: starting with it, each once, in
// their order, and none holding a blank, a control character or anything a
// shell would read as syntax (a name the server sent is put on the command
// line as it is).
std::vector<std::string> Offered(const std::vector<std::string>& names, const std::string& prefix);

// How long an answer is kept.
inline constexpr std::chrono::seconds kCompletionCacheLife{60};

// Prints the answer for the words, asking the server as the settings say;
// never fails.
void Complete(std::span<const std::string> words, const Settings& settings);

}  // namespace cli
