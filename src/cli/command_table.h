// The command table: each row names a command word, an optional sub-word
// (each with any other spellings it has), the usage, what the command needs
// before it runs, its handler, and the spellings of the words it reads
// itself. A group's row with an empty sub-word answers a missing or unknown
// sub-word by the group's own rule (`org` lists, `app` says "unknown app
// command").
#pragma once

#include <span>
#include <string_view>

#include "cli/invocation.h"
#include "cli/options.h"
#include "support/error.h"

namespace cli {

using Handler = support::Result<void> (*)(Invocation&);

// What a command needs before its handler runs.
enum class Needs {
  kNothing,  // no signal handling, no configuration: the help words
  kSignals,  // interrupts cancel its context; no configuration is read
  kFile,     // as kConfig, but the command works on the file's own values and
             // sends no token of the environment's (login, logout, org use)
  kConfig,   // interrupts cancel its context; the configuration is loaded, and
             // the token its API client sends must belong to the URL (the
             // environment's or the file's), or the command stops first
};

// What a command may do. One that sends a change (POST, PUT, PATCH, DELETE)
// or writes a file never runs for a request for help: "--help" or "-h"
// among its words, before any "--", prints its usage line instead.
enum class Effect {
  kShows,    // lists or shows; its words are read as they always are
  kChanges,  // sends a change or writes a file
};

// A row names its command word and sub-word with every spelling of each
// ({"schedule", {"rm", "remove", "delete"}, ...}); the first is the one shown.
struct Command {
  Names word;
  Names sub;               // "" for the command itself, or a group's fallback
  std::string_view usage;  // after "tarvolin "
  Needs needs;
  Handler handler;
  std::span<const Spelling> options = {};  // the words it reads itself: kSpellingsOf<its table>
  Effect effect = Effect::kShows;
};

// Every row, in the order of the help text.
std::span<const Command> Commands();

// The row for the words: a row whose sub-word is the second word, else the
// command word's row without a sub-word; null when the word has no row.
// `consumed` says how many words the row stands for (1 or 2).
const Command* Lookup(const Words& words, size_t* consumed);

// True when the row changes something and its words (those after the row's
// own) hold "--help" or "-h" before any "--": the run then prints the
// row's usage line to standard output and sends nothing.
bool AsksForHelp(const Command& row, const Words& words);

}  // namespace cli
