// Writes one of tarvolin's shell completion scripts, or the list of words
// they complete, to a file; or the manual page's source with the entries of
// the settings filled in. The build runs it, so the scripts and the page
// always match the command table and the table of settings they were built
// with.
//
//   tarvolin-completions bash|zsh|fish|powershell|words FILE
//   tarvolin-completions manual FILE SOURCE
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/completion.h"
#include "cli/settings.h"
#include "support/file.h"

namespace {

// The line of the manual page's source that the settings' entries replace.
constexpr std::string_view kSettingsMark = "; @SETTINGS@\n";

}  // namespace

int main(int argc, char** argv) {
  std::string_view shell = argc > 1 ? argv[1] : "";
  if (argc != (shell == "manual" ? 4 : 3)) {
    std::fprintf(stderr, "usage: tarvolin-completions bash|zsh|fish|powershell|words FILE\n"
                         "       tarvolin-completions manual FILE SOURCE\n");
    return 2;
  }
  std::string text;
  if (shell == "manual") {
    auto source = support::ReadFile(argv[3]);
    size_t at = source ? source->find(kSettingsMark) : std::string::npos;
    if (at == std::string::npos) {
      std::fprintf(stderr, "tarvolin-completions: %s has no line \"%.*s\"\n", argv[3],
                   static_cast<int>(kSettingsMark.size() - 1), kSettingsMark.data());
      return 1;
    }
    text = source->replace(at, kSettingsMark.size(), cli::ManualEntries());
  } else {
    // The same text as `tarvolin completion SHELL` prints.
    text = shell == "words" ? cli::CompletedWords() : cli::CompletionScript(shell);
  }
  if (text.empty()) {
    std::fprintf(stderr, "tarvolin-completions: unknown kind %s\n", argv[1]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[2], "w");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
