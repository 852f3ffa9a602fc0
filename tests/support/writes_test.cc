// Every write of the program to standard output or standard error goes
// through support::WriteOut, which alone gives a Windows console whole
// UTF-8 sequences through WriteConsoleW. The sources of the program (src/,
// less the sandbox, a server of its own) are read here, and a call that
// writes to a stream by itself is named with its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code of a C++ source with its comments and the insides of its string
// and character literals blanked, line breaks kept, so that a word in them
// is not taken for a call.
std::string codeOnly(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  size_t i = 0;
  auto blankTo = [&](size_t end) {
    for (; i < end && i < src.size(); ++i) out.push_back(src[i] == '\n' ? '\n' : ' ');
  };
  while (i < src.size()) {
    std::string_view rest = src.substr(i);
    char c = src[i];
    if (rest.starts_with("//")) {
      blankTo(src.find('\n', i));
    } else if (rest.starts_with("/*")) {
      size_t end = src.find("*/", i + 2);
      blankTo(end == std::string_view::npos ? src.size() : end + 2);
    } else if (rest.starts_with("R\"") && (i == 0 || !identChar(src[i - 1]) || src[i - 1] == '8' ||
                                           src[i - 1] == 'L' || src[i - 1] == 'u' || src[i - 1] == 'U')) {
      size_t open = src.find('(', i + 2);
      std::string close = ")" + std::string(src.substr(i + 2, open - (i + 2))) + "\"";
      size_t end = src.find(close, open);
      out += "R\"";
      i += 2;
      blankTo(end == std::string_view::npos ? src.size() : end);
      i += close.size();
      out += "\"";
    } else if (c == '"' || c == '\'') {
      // A quote after a number's digits separates them (1'000).
      size_t start = i;
      while (start > 0 && identChar(src[start - 1])) --start;
      if (c == '\'' && start < i && src[start] >= '0' && src[start] <= '9') {
        out.push_back(c);
        ++i;
        continue;
      }
      out.push_back(c);
      ++i;
      while (i < src.size() && src[i] != c && src[i] != '\n') blankTo(i + (src[i] == '\\' ? 2 : 1));
      if (i < src.size()) out.push_back(src[i++]);
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// The lines (1-based) of the code that write to a stream by themselves: the
// C library's writers and printers, the iostreams, a write(2) to descriptor
// 1 or 2, and the console's own writer.
std::vector<size_t> strayWrites(std::string_view src) {
  static const std::regex kWrite(
      R"(\b(fwrite|fputs|fputc|putc|putchar|puts|printf|fprintf|vprintf|vfprintf|perror|fputws|wprintf|fwprintf)\s*\()"
      R"(|\bstd\s*::\s*(cout|cerr|clog|wcout|wcerr)\b)"
      R"(|\bwrite\s*\(\s*(1|2|STDOUT_FILENO|STDERR_FILENO)\s*,)"
      R"(|\bWriteConsole[AW]?\s*\()");
  std::vector<size_t> lines;
  std::istringstream code{codeOnly(src)};
  std::string line;
  for (size_t n = 1; std::getline(code, line); ++n) {
    // The expression only where one of its words could match.
    bool maybe = false;
    for (const char* word : {"put", "print", "perror", "write", "cout", "cerr", "clog", "Console"}) {
      maybe = maybe || line.find(word) != std::string::npos;
    }
    if (maybe && std::regex_search(line, kWrite)) lines.push_back(n);
  }
  return lines;
}

TEST(Writes, TheScanSeesCallsAndNotWords) {
  struct Case {
    const char* source;
    std::vector<size_t> lines;
  };
  const Case kCases[] = {
      {"std::fwrite(text.data(), 1, text.size(), stderr);", {1}},
      {"int a = 1;\n  std::fprintf (stderr, \"x\\n\");", {2}},
      {"printf(\"%d\", 1'000);", {1}},
      {"std::cerr << x;", {1}},
      {"(void)::write(2, buf, n);", {1}},
      {"support::WriteOut(stderr, line);", {}},
      {"std::string s = support::Sprintf(\"%d\", n); snprintf(b, 4, \"x\");", {}},
      {"// std::fwrite(a, 1, n, stdout);\n/* printf(\"x\") */ int x = '\"';", {}},
      {"const char* sh = \"printf '%s\\\\n' $w\";", {}},
      {"auto s = R\"(fputs(x, stdout))\"; auto t = R\"x(puts(\")\")x\";", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(strayWrites(c.source), c.lines);
  }
}

TEST(Writes, EveryWriteToAStandardStreamGoesThroughTheWriter) {
  const std::filesystem::path src = std::filesystem::path(TARVOLIN_SOURCE_DIR) / "src";
  // The writer itself, on each system.
  const std::set<std::string> kWriter = {"support/terminal_posix.cc", "support/terminal_windows.cc"};
  std::vector<std::string> found;
  size_t read = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::filesystem::path& path = entry.path();
    const std::string name = path.lexically_relative(src).generic_string();
    if (!entry.is_regular_file() || name.starts_with("sandbox/") || kWriter.contains(name)) continue;
    if (path.extension() != ".cc" && path.extension() != ".h") continue;
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    ++read;
    for (size_t line : strayWrites(text.str())) found.push_back(name + ":" + std::to_string(line));
  }
  EXPECT_GT(read, 50u) << "the sources were not found under " << src;
  EXPECT_TRUE(found.empty()) << "written past support::WriteOut at " << testing::PrintToString(found);
}

}  // namespace
