// Shell completion scripts, made from the tables the program itself runs on:
// the command table (words, sub-words, each row's own options), the global
// option table and the flags of attach-node. The build writes them out, so a
// new command or option is completed as soon as it is in a table.
//
//   std::string script = cli::BashCompletion();  // defines _tarvolin
//
// Every script completes command words, sub-words, options and the flags of
// attach-node; it completes file names after --out and directories after
// attach-node's --state-dir. For the other words after the command word, and
// for the values of other options, it asks the program itself with the
// hidden word `__complete` (complete.h), which offers the apps,
// organisations and other names the server knows.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// A bash script that defines _tarvolin and registers it for tarvolin.
std::string BashCompletion();
// A zsh completion function (#compdef tarvolin), for a directory on $fpath as
// _tarvolin; sourced instead, it registers itself with compdef.
std::string ZshCompletion();
// Fish completions for tarvolin, for vendor_completions.d as tarvolin.fish.
std::string FishCompletion();
// A PowerShell script that registers a native argument completer for
// tarvolin and tarvolin.exe; a profile loads it with
// `tarvolin completion powershell | Out-String | Invoke-Expression`.
std::string PowerShellCompletion();

// The shells there is a script for, in the order usage lists them.
inline constexpr std::string_view kCompletionShells[] = {"bash", "zsh", "fish", "powershell"};
// The script for one of kCompletionShells; empty for another name.
std::string CompletionScript(std::string_view shell);

// Every word the scripts offer, one to a line: "command WORD", "sub WORD
// SUB", "option SPELLING" (a global option, a row's own option or a flag
// of attach-node) and "variable NAME" (an environment variable the program
// reads). The manual page is checked against this list.
std::string CompletedWords();

}  // namespace cli
