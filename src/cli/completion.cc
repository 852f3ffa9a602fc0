#include "cli/completion.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "cli/flags.h"
#include "cli/settings.h"
#include "node/attach_node.h"

namespace cli {
namespace {

// The command that takes its own flags instead of the global options.
constexpr std::string_view kAttachNode = "attach-node";

// A word to offer, with what the shells that show one print beside it.
struct Named {
  std::string name;
  std::string description;
};

// The options of one row of the command table. An empty `sub` is the
// command's own row, which also answers every second word that names no row
// of its own (`others`).
struct RowOptions {
  std::string word;
  std::string sub = {};
  std::vector<std::string> others = {};
  std::vector<std::string> offered = {};      // spellings to offer
  std::vector<std::string> values = {};       // spellings whose next word is their value
  std::vector<std::string> directories = {};  // spellings whose value is a directory
};

struct Group {
  std::string word;
  std::vector<Named> subs;
};

// Everything the scripts complete, read from the tables.
struct Surface {
  std::vector<Named> commands;       // command words, in table order
  std::vector<Named> dash_commands;  // the help words that look like options
  std::vector<Group> groups;         // sub-words per command word
  std::vector<std::string> globals;  // every spelling of a global option
  std::vector<std::string> global_values;  // those that take a value
  std::vector<RowOptions> rows;      // rows with options of their own
};

// Global options whose value is a file name.
constexpr std::string_view kFileOptions[] = {"--out"};
// attach-node flags whose value is a directory.
constexpr std::string_view kDirectoryFlags[] = {"state-dir"};

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool hasName(const std::vector<Named>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](const Named& n) { return n.name == s; });
}

Group& groupFor(Surface& s, std::string_view word) {
  for (Group& g : s.groups) {
    if (g.word == word) return g;
  }
  return s.groups.emplace_back(Group{std::string(word), {}});
}

RowOptions attachNodeOptions() {
  RowOptions r{.word = std::string(kAttachNode)};
  for (const std::string& name : nodeagent::attachNodeFlagNames()) {
    r.offered.push_back("--" + name);
    // The flag set takes one dash as well as two.
    r.values.push_back("--" + name);
    r.values.push_back("-" + name);
    if (std::find(std::begin(kDirectoryFlags), std::end(kDirectoryFlags), name) != std::end(kDirectoryFlags)) {
      r.directories.push_back("--" + name);
      r.directories.push_back("-" + name);
    }
  }
  r.offered.push_back("--help");
  return r;
}

Surface surface() {
  Surface s;
  for (const Command& c : Commands()) {
    for (std::string_view name : c.word) {
      Named word{std::string(name), std::string(c.usage)};
      std::vector<Named>& list = name.starts_with('-') ? s.dash_commands : s.commands;
      if (!hasName(list, name)) {
        list.push_back(word);
      } else if (c.sub.empty()) {
        // The command's own row describes the command best.
        for (Named& n : list) {
          if (n.name == name) n.description = word.description;
        }
      }
      for (std::string_view sub : c.sub) {
        Group& g = groupFor(s, name);
        if (!hasName(g.subs, sub)) g.subs.push_back({std::string(sub), std::string(c.usage)});
      }
    }
  }

  for (const Spelling& o : globalOptionSpellings()) {
    s.globals.emplace_back(o.text);
    if (o.value) s.global_values.emplace_back(o.text);
  }

  for (const Command& c : Commands()) {
    if (c.word.contains(kAttachNode)) {
      s.rows.push_back(attachNodeOptions());
      continue;
    }
    if (c.options.empty()) continue;
    // An entry for each spelling of the row's words; an empty sub-word is
    // the command's own row.
    auto add = [&](std::string_view word, std::string_view sub) {
      RowOptions r{.word = std::string(word), .sub = std::string(sub)};
      for (const Spelling& o : c.options) {
        r.offered.emplace_back(o.text);
        if (o.value) r.values.emplace_back(o.text);
      }
      s.rows.push_back(std::move(r));
    };
    for (std::string_view word : c.word) {
      if (c.sub.empty()) add(word, "");
      for (std::string_view sub : c.sub) add(word, sub);
    }
  }
  // A command's own row answers every second word but the sub-words that
  // have rows of their own; fish needs those listed.
  for (RowOptions& r : s.rows) {
    if (!r.sub.empty()) continue;
    for (const Command& c : Commands()) {
      if (!c.word.contains(r.word)) continue;
      for (std::string_view sub : c.sub) {
        if (!contains(r.others, sub)) r.others.emplace_back(sub);
      }
    }
  }
  // Rows with a sub-word come first, so that a shell's first match is the
  // row the dispatcher would pick.
  std::stable_partition(s.rows.begin(), s.rows.end(), [](const RowOptions& r) { return !r.sub.empty(); });
  return s;
}

// The comment a script opens with, naming the environment variables of the
// table of settings.
std::string heading(std::string_view shell) {
  std::string out = "# " + std::string(shell) +
                    " completion for tarvolin\n"
                    "# Made from the program's command table when it was built; do not edit.\n"
                    "# tarvolin also reads these environment variables (see tarvolin(1)):\n#";
  for (const Setting& v : SettingsTable()) out += " " + std::string(v.name);
  return out + "\n\n";
}

// Text in single quotes for bash and zsh.
std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Text in single quotes for fish, where \ and ' are escaped inside them.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// Text in single quotes for PowerShell, which also reads the typographic
// single quotes (U+2018 to U+201B) as quotes: each is doubled, as ' is.
std::string psQuote(std::string_view s) {
  std::string out = "'";
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') {
      out += "''";
    } else if (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size() && s[i + 2] >= '\x98' && s[i + 2] <= '\x9b') {
      std::string_view mark = s.substr(i, 3);
      out.append(mark).append(mark);
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out + "'";
}

// Words as a PowerShell array: @('a', 'b').
std::string psWords(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + psQuote(s);
  return "@(" + out + ")";
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::vector<std::string> names(const std::vector<Named>& list) {
  std::vector<std::string> out;
  for (const Named& n : list) out.push_back(n.name);
  return out;
}

// Words as a list of quoted words, for a bash or zsh array.
std::string shWords(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ' ';
    out += shQuote(s);
  }
  return out;
}

// "name:description" items for zsh's _describe.
std::string zshDescribed(const std::vector<Named>& list) {
  std::vector<std::string> items;
  for (const Named& n : list) items.push_back(n.name + ":" + n.description);
  return shWords(items);
}

// The case pattern that picks a row by "$cmd/$sub".
std::string rowPattern(const RowOptions& r) {
  return r.sub.empty() ? shQuote(r.word + "/") + "*" : shQuote(r.word + "/" + r.sub);
}

// The case patterns that pick a value by "$cmd $value_of": global file
// options under any command, attach-node's directory flags under it alone.
std::string filePattern() {
  std::string out;
  for (std::string_view o : kFileOptions) out += (out.empty() ? "*" : "|*") + shQuote(" " + std::string(o));
  return out;
}

std::string directoryPattern(const Surface& s) {
  std::string out;
  for (const RowOptions& r : s.rows) {
    for (const std::string& d : r.directories) {
      if (!out.empty()) out += '|';
      out += shQuote(r.word + " " + d);
    }
  }
  return out.empty() ? shQuote("") : out;
}

}  // namespace

std::string BashCompletion() {
  const Surface s = surface();
  std::string out = heading("bash") +
                    "_tarvolin() {\n"
                    "  local commands=" +
                    shQuote(joined(names(s.commands))) +
                    "\n"
                    "  local dash_commands=" +
                    shQuote(joined(names(s.dash_commands))) +
                    "\n"
                    "  local globals=" +
                    shQuote(joined(s.globals)) +
                    "\n"
                    "  local global_values=" +
                    shQuote(joined(s.global_values)) + "\n";
  out += R"(
  # Bash splits "--out=file" at the "="; put such words back together.
  local -a words=()
  local i w cword=0 join=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $w == "=" && ${#words[@]} -gt 0 ]]; then
      words[-1]+=$w
      join=1
    elif ((join)); then
      words[-1]+=$w
      join=0
    else
      words+=("$w")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]} prev=
  ((cword > 0)) && prev=${words[cword - 1]}

  # The command word and the sub-word are the first two words that are not
  # global options or their values, wherever those stand.
  local cmd= sub= n=0 skip=0 consumed=0
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    consumed=0
    if ((skip)); then
      skip=0
      consumed=1
      continue
    fi
    if [[ " $globals " == *" ${w%%=*} "* ]]; then
      [[ $w != *=* && " $global_values " == *" $w "* ]] && skip=1
      continue
    fi
    if ((n == 0)); then cmd=$w; elif ((n == 1)); then sub=$w; fi
    ((++n))
  done

  local opts= opt_values=
  case "$cmd/$sub" in
)";
  for (const RowOptions& r : s.rows) {
    out += "    " + rowPattern(r) + ") opts=" + shQuote(joined(r.offered)) +
           "; opt_values=" + shQuote(joined(r.values)) + " ;;\n";
  }
  out += "  esac\n  local subs=\n  case \"$cmd\" in\n";
  for (const Group& g : s.groups) {
    out += "    " + shQuote(g.word) + ") subs=" + shQuote(joined(names(g.subs))) + " ;;\n";
  }
  out += "  esac\n";
  out += R"(
  local value_of= value=$cur
  if ((skip)); then
    value_of=$prev
  elif [[ $cur == -*=* ]]; then
    value_of=${cur%%=*}
    value=${cur#*=}
  elif ((!consumed)) && [[ -n $prev && " $opt_values " == *" $prev "* ]]; then
    value_of=$prev
  fi
  local -a found=()
  if [[ -n $value_of ]]; then
    case "$cmd $value_of" in
)";
  out += "      " + filePattern() +
         ")\n        compopt -o filenames 2>/dev/null\n        mapfile -t found < <(compgen -f -- \"$value\") ;;\n";
  out += "      " + directoryPattern(s) +
         ")\n        compopt -o filenames 2>/dev/null\n        mapfile -t found < <(compgen -d -- \"$value\") ;;\n";
  out += "      *) mapfile -t found < <(tarvolin __complete \"${words[@]:1:cword}\" 2>/dev/null) ;;\n";
  out += "    esac\n";
  out += R"(    # Without "=" among the word breaks the reply replaces the whole word.
    if [[ $cur == -*=* && $COMP_WORDBREAKS != *=* ]]; then
      found=("${found[@]/#/$value_of=}")
    fi
  elif [[ $cur == -* ]]; then
    local offer="$globals $opts"
    [[ -z $cmd ]] && offer="$globals $dash_commands"
)";
  out += "    [[ $cmd == " + shQuote(kAttachNode) + " ]] && offer=$opts\n";
  out += R"(    mapfile -t found < <(compgen -W "$offer" -- "$cur")
  elif [[ -z $cmd ]]; then
    mapfile -t found < <(compgen -W "$commands" -- "$cur")
  else
    ((n == 1)) && mapfile -t found < <(compgen -W "$subs" -- "$cur")
    # Apps, organisations and the other names the server knows come from
    # the program itself, which answers nothing where it cannot tell.
    mapfile -t -O ${#found[@]} found < <(tarvolin __complete "${words[@]:1:cword}" 2>/dev/null)
  fi
  COMPREPLY=("${found[@]}")
  return 0
}
complete -F _tarvolin tarvolin
)";
  return out;
}

std::string ZshCompletion() {
  const Surface s = surface();
  std::string out = "#compdef tarvolin\n" + heading("zsh") +
                    "_tarvolin() {\n"
                    "  local -a commands dash_commands globals global_values subs opts opt_values\n"
                    "  commands=(" +
                    zshDescribed(s.commands) +
                    ")\n"
                    "  dash_commands=(" +
                    shWords(names(s.dash_commands)) +
                    ")\n"
                    "  globals=(" +
                    shWords(s.globals) +
                    ")\n"
                    "  global_values=(" +
                    shWords(s.global_values) + ")\n";
  out += R"(
  # The command word and the sub-word are the first two words that are not
  # global options or their values, wherever those stand.
  local cmd= sub= w
  integer i n=0 skip=0 consumed=0
  for (( i = 2; i < CURRENT; i++ )); do
    w=$words[i]
    consumed=0
    if (( skip )); then
      skip=0
      consumed=1
      continue
    fi
    if (( $globals[(Ie)${w%%=*}] )); then
      [[ $w != *=* ]] && (( $global_values[(Ie)$w] )) && skip=1
      continue
    fi
    if (( n == 0 )); then cmd=$w; elif (( n == 1 )); then sub=$w; fi
    (( ++n ))
  done
  local cur=$words[CURRENT] prev=$words[CURRENT-1]

  case "$cmd/$sub" in
)";
  for (const RowOptions& r : s.rows) {
    out +=
        "    (" + rowPattern(r) + ") opts=(" + shWords(r.offered) + "); opt_values=(" + shWords(r.values) + ") ;;\n";
  }
  out += "  esac\n  case \"$cmd\" in\n";
  for (const Group& g : s.groups) {
    out += "    (" + shQuote(g.word) + ") subs=(" + zshDescribed(g.subs) + ") ;;\n";
  }
  out += "  esac\n";
  out += R"(
  local value_of=
  if (( skip )); then
    value_of=$prev
  elif [[ $cur == -*=* ]]; then
    value_of=${cur%%=*}
    compset -P '*='
  elif (( ! consumed && $opt_values[(Ie)$prev] )); then
    value_of=$prev
  fi
  if [[ -n $value_of ]]; then
    case "$cmd $value_of" in
)";
  out += "      (" + filePattern() + ") _files ;;\n";
  out += "      (" + directoryPattern(s) + ") _files -/ ;;\n";
  out += "      (*) _tarvolin_names ;;\n";
  out += R"(    esac
    return
  fi
  if [[ $cur == -* ]]; then
)";
  out += "    if [[ $cmd == " + shQuote(kAttachNode) + " ]]; then\n";
  out += R"zsh(      compadd -- $opts
    elif [[ -z $cmd ]]; then
      compadd -- $globals $dash_commands
    else
      compadd -- $globals $opts
    fi
  elif [[ -z $cmd ]]; then
    _describe -t commands 'tarvolin command' commands
  else
    (( n == 1 && $#subs )) && _describe -t subcommands "tarvolin $cmd command" subs
    _tarvolin_names
  fi
}

# Apps, organisations and the other names the server knows come from the
# program itself, which answers nothing where it cannot tell.
_tarvolin_names() {
  local -a names
  names=(${(f)"$(tarvolin __complete "${(@)words[2,CURRENT]}" 2>/dev/null)"})
  (( $#names )) && compadd -- $names
  return 0
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _tarvolin "$@"
else
  compdef _tarvolin tarvolin
fi
)zsh";
  return out;
}

std::string FishCompletion() {
  const Surface s = surface();
  std::string out = heading("fish") +
                    "# The words before the cursor that are not global options or their values.\n"
                    "function __tarvolin_words\n"
                    "    set -l globals " +
                    joined(s.globals) +
                    "\n"
                    "    set -l values " +
                    joined(s.global_values) + "\n";
  out += R"(    set -l skip 0
    for w in (commandline -opc)[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        set -l name (string split -m 1 -- = $w)[1]
        if contains -- $name $globals
            if test "$name" = "$w"; and contains -- $w $values
                set skip 1
            end
            continue
        end
        printf '%s\n' $w
    end
end

# True while the command word is still to come.
function __tarvolin_needs_command
    test (count (__tarvolin_words)) -eq 0
end

# True when the command word $argv[1] stands alone, before its sub-word.
function __tarvolin_needs_sub
    set -l w (__tarvolin_words)
    test (count $w) -eq 1; and test "$w[1]" = "$argv[1]"
end

# True when the words pick the row of command $argv[1] and sub-word $argv[2].
# A missing or empty sub-word is the command's own row, which answers every
# second word but the sub-words $argv[3..] that have rows of their own.
function __tarvolin_on
    set -l w (__tarvolin_words)
    test "$w[1]" = "$argv[1]"; or return 1
    if test -n "$argv[2]"
        test "$w[2]" = "$argv[2]"
    else
        not contains -- "$w[2]" $argv[3..-1]
    end
end

# Apps, organisations and the other names the server knows come from the
# program itself, which answers nothing where it cannot tell.
function __tarvolin_names
    type -q tarvolin; or return
    set -l cur (commandline -ct)
    tarvolin __complete (commandline -opc)[2..-1] "$cur" 2>/dev/null
end

complete -c tarvolin -f
complete -c tarvolin -n 'not __tarvolin_needs_command' -a '(__tarvolin_names)'
)";
  for (const Named& c : s.commands) {
    out += "complete -c tarvolin -n __tarvolin_needs_command -a " + fishQuote(c.name) + " -d " +
           fishQuote(c.description) + "\n";
  }
  for (const Named& c : s.dash_commands) {
    std::string_view name = c.name;
    std::string flag = name.starts_with("--") ? "-l " + fishQuote(name.substr(2)) : "-s " + fishQuote(name.substr(1));
    out += "complete -c tarvolin -n __tarvolin_needs_command " + flag + " -d " + fishQuote(c.description) + "\n";
  }
  for (const Group& g : s.groups) {
    for (const Named& sub : g.subs) {
      out += "complete -c tarvolin -n " + fishQuote("__tarvolin_needs_sub " + g.word) + " -a " + fishQuote(sub.name) +
             " -d " + fishQuote(sub.description) + "\n";
    }
  }
  // A long spelling is -l NAME, a short one -s N; an option with a value
  // takes the next word, which is a file name, a directory or left alone.
  auto option = [](std::string_view spelling, bool value, std::string_view files) {
    std::string out = spelling.starts_with("--") ? " -l " + fishQuote(spelling.substr(2))
                                                 : " -s " + fishQuote(spelling.substr(1));
    if (files == "file") {
      out += " -r -F";
    } else if (files == "directory") {
      out += " -x -a '(__fish_complete_directories)'";
    } else if (value) {
      out += " -x -a '(__tarvolin_names)'";  // a value, but no file name
    }
    return out;
  };
  const std::string not_attach = fishQuote("not __tarvolin_on " + std::string(kAttachNode));
  for (const std::string& g : s.globals) {
    bool file = std::find(std::begin(kFileOptions), std::end(kFileOptions), g) != std::end(kFileOptions);
    out +=
        "complete -c tarvolin -n " + not_attach + option(g, contains(s.global_values, g), file ? "file" : "") + "\n";
  }
  for (const RowOptions& r : s.rows) {
    std::string cond = "__tarvolin_on " + r.word;
    if (!r.sub.empty()) cond += " " + r.sub;
    if (r.sub.empty() && !r.others.empty()) cond += " ''";
    for (const std::string& other : r.others) cond += " " + other;
    for (const std::string& o : r.offered) {
      out += "complete -c tarvolin -n " + fishQuote(cond) +
             option(o, contains(r.values, o), contains(r.directories, o) ? "directory" : "") + "\n";
    }
  }
  return out;
}

std::string PowerShellCompletion() {
  const Surface s = surface();
  // Each offered word with the text shown beside it (a tool tip cannot be empty).
  auto named = [](const Named& n) {
    return "@{ n = " + psQuote(n.name) + "; d = " + psQuote(n.description.empty() ? n.name : n.description) + " }";
  };
  std::string out = heading("powershell") +
                    "# Loaded from the profile ($PROFILE) by:\n"
                    "#   tarvolin completion powershell | Out-String | Invoke-Expression\n\n"
                    "Register-ArgumentCompleter -Native -CommandName 'tarvolin', 'tarvolin.exe' -ScriptBlock {\n"
                    "  param($wordToComplete, $commandAst, $cursorPosition)\n\n"
                    "  $commands = @(\n";
  for (size_t i = 0; i < s.commands.size(); ++i) {
    out += "    " + named(s.commands[i]) + (i + 1 < s.commands.size() ? ",\n" : "\n");
  }
  out += "  )\n  $dashCommands = " + psWords(names(s.dash_commands)) + "\n";
  out += "  $globals = " + psWords(s.globals) + "\n";
  out += "  $globalValues = " + psWords(s.global_values) + "\n";
  out += "  $subs = @(\n";
  std::vector<std::string> subs;
  for (const Group& g : s.groups) {
    for (const Named& sub : g.subs) {
      subs.push_back("@{ w = " + psQuote(g.word) + "; n = " + psQuote(sub.name) +
                     "; d = " + psQuote(sub.description.empty() ? sub.name : sub.description) + " }");
    }
  }
  for (size_t i = 0; i < subs.size(); ++i) out += "    " + subs[i] + (i + 1 < subs.size() ? ",\n" : "\n");
  // Rows with a sub-word come first (surface()), so the first match is the
  // row the dispatcher would pick; an empty sub-word matches any.
  out += "  )\n  $rows = @(\n";
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const RowOptions& r = s.rows[i];
    out += "    @{ w = " + psQuote(r.word) + "; s = " + psQuote(r.sub) + "; o = " + psWords(r.offered) +
           "; v = " + psWords(r.values) + " }" + (i + 1 < s.rows.size() ? ",\n" : "\n");
  }
  std::vector<std::string> files(std::begin(kFileOptions), std::end(kFileOptions));
  std::vector<std::string> directories;
  for (const RowOptions& r : s.rows) {
    for (const std::string& d : r.directories) directories.push_back(r.word + " " + d);
  }
  out += "  )\n  $fileValues = " + psWords(files) + "\n";
  out += "  $directoryValues = " + psWords(directories) + "\n";
  out += "  $attachNode = " + psQuote(kAttachNode) + "\n";
  out += R"ps(
  # The words after the program's name as it would receive them, up to the
  # one at the cursor, which is last ('' after a space).
  $words = [System.Collections.Generic.List[string]]::new()
  foreach ($e in @($commandAst.CommandElements | Select-Object -Skip 1)) {
    if ($e.Extent.StartOffset -ge $cursorPosition) { break }
    if ($e -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
      $words.Add($e.Value)
    } else {
      $words.Add($e.Extent.Text)
    }
  }
  if ($wordToComplete -eq '') { $words.Add('') }
  $cur = $words[$words.Count - 1]
  $prev = ''
  if ($words.Count -gt 1) { $prev = $words[$words.Count - 2] }

  # The command word and the sub-word are the first two words that are not
  # global options or their values, wherever those stand.
  $cmd = ''
  $sub = ''
  $n = 0
  $skip = $false
  $consumed = $false
  for ($i = 0; $i -lt $words.Count - 1; $i++) {
    $w = $words[$i]
    $consumed = $false
    if ($skip) {
      $skip = $false
      $consumed = $true
      continue
    }
    if ($globals -ccontains ($w -split '=', 2)[0]) {
      if (-not $w.Contains('=') -and $globalValues -ccontains $w) { $skip = $true }
      continue
    }
    if ($n -eq 0) { $cmd = $w } elseif ($n -eq 1) { $sub = $w }
    $n++
  }

  $opts = @()
  $optValues = @()
  foreach ($r in $rows) {
    if ($r.w -ceq $cmd -and ($r.s -eq '' -or $r.s -ceq $sub)) {
      $opts = $r.o
      $optValues = $r.v
      break
    }
  }

  # A name goes on the command line as it is when PowerShell would read
  # nothing in it, else in single quotes.
  $quoted = {
    param($name)
    if ($name -cmatch '^[A-Za-z0-9_.:/%+=-]+$' -and $name -cne '--%') { return $name }
    "'" + ($name -replace '([''\u2018\u2019\u201A\u201B])', '$1$1') + "'"
  }
  # Apps, organisations and the other names the server knows come from the
  # program itself, which answers nothing where it cannot tell. Before
  # PowerShell 7.3, and with legacy argument passing, an empty argument is
  # left out, so the word at the cursor goes as "" there.
  $ask = {
    $given = @($words)
    $v = $PSVersionTable.PSVersion
    $legacy = $v.Major -lt 7 -or ($v.Major -eq 7 -and $v.Minor -lt 3) -or $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($given[$given.Count - 1] -eq '' -and $legacy) { $given[$given.Count - 1] = '""' }
    $encoding = [Console]::OutputEncoding
    try {
      [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
      @(tarvolin __complete @given 2> $null)
    } catch {
    } finally {
      [Console]::OutputEncoding = $encoding
    }
  }
  $starting = { param($word) $word.StartsWith($cur, [System.StringComparison]::Ordinal) }

  $offers = @()
  $valueOf = ''
  if ($skip) {
    $valueOf = $prev
  } elseif ($cur -clike '-*=*') {
    $valueOf = ($cur -split '=', 2)[0]
  } elseif (-not $consumed -and $prev -ne '' -and $optValues -ccontains $prev) {
    $valueOf = $prev
  }
  if ($valueOf -ne '') {
    # A file or a folder: with no answer, PowerShell offers paths itself.
    if ($fileValues -ccontains $valueOf -or $directoryValues -ccontains "$cmd $valueOf") { return }
    foreach ($name in & $ask) {
      if ($cur -clike '-*=*') { $name = "$valueOf=$name" }
      $offers += @{ n = $name; d = $name }
    }
  } elseif ($cur.StartsWith('-')) {
    $offer = $globals + $opts
    if ($cmd -ceq $attachNode) { $offer = $opts } elseif ($cmd -eq '') { $offer = $globals + $dashCommands }
    foreach ($o in $offer) {
      if (& $starting $o) { $offers += @{ n = $o; d = $o } }
    }
  } elseif ($cmd -eq '') {
    $offers = @($commands | Where-Object { & $starting $_.n })
  } else {
    if ($n -eq 1) { $offers = @($subs | Where-Object { $_.w -ceq $cmd -and (& $starting $_.n) }) }
    foreach ($name in & $ask) { $offers += @{ n = $name; d = $name } }
  }
  foreach ($o in $offers) {
    [System.Management.Automation.CompletionResult]::new((& $quoted $o.n), $o.n, 'ParameterValue', $o.d)
  }
}
)ps";
  return out;
}

std::string CompletionScript(std::string_view shell) {
  if (shell == "bash") return BashCompletion();
  if (shell == "zsh") return ZshCompletion();
  if (shell == "fish") return FishCompletion();
  if (shell == "powershell") return PowerShellCompletion();
  return {};
}

std::string CompletedWords() {
  const Surface s = surface();
  std::string out;
  for (const Named& c : s.commands) out += "command " + c.name + "\n";
  for (const Named& c : s.dash_commands) out += "command " + c.name + "\n";
  for (const Group& g : s.groups) {
    for (const Named& sub : g.subs) out += "sub " + g.word + " " + sub.name + "\n";
  }
  std::vector<std::string> options = s.globals;
  for (const RowOptions& r : s.rows) {
    for (const std::string& o : r.offered) {
      if (!contains(options, o)) options.push_back(o);
    }
  }
  for (const std::string& o : options) out += "option " + o + "\n";
  for (const Setting& v : SettingsTable()) out += "variable " + std::string(v.name) + "\n";
  return out;
}

}  // namespace cli
