// Writes one of tarvolin's shell completion scripts, or the list of words
// they complete, to a file. The build runs it, so the scripts always match
// the command table they were built with.
//
//   tarvolin-completions bash|zsh|fish|powershell|words FILE
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/completion.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarvolin-completions bash|zsh|fish|powershell|words FILE\n");
    return 2;
  }
  std::string_view shell = argv[1];
  // The same text as `tarvolin completion SHELL` prints.
  std::string text = shell == "words" ? cli::CompletedWords() : cli::CompletionScript(shell);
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
