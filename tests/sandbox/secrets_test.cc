// Tokens, passwords, codes and secrets are compared with SameSecret, in a
// time that does not tell how much of them matched, never with == or !=.
// The sandbox's own sources are read for such a comparison by name.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testlib/run.h"

namespace sandbox {
namespace {

TEST(Secrets, AreNeverComparedWithEquals) {
  // A name that ends in one of these words, on either side of == or !=;
  // not a member of it (token->Org), nor a test against a null pointer or
  // a number (an exit code).
  static const std::regex kCompared(
      R"re(\b\w*(Token|token|Password|password|Secret|secret|Code|code)s?\b\s*[!=]=(?!\s*(nullptr|\d)))re"
      R"re(|[!=]=\s*[*&]?[\w.>-]*(Token|token|Password|password|Secret|secret|Code|code)s?\b(?![.(\[]|->))re");
  int files = 0;
  for (const std::string& name : testlib::ListDir(SANDBOX_SOURCES)) {
    if (!name.ends_with(".cc") && !name.ends_with(".h")) continue;
    files++;
    std::istringstream text(testlib::ReadFile(std::string(SANDBOX_SOURCES) + "/" + name));
    int n = 0;
    for (std::string line; std::getline(text, line);) {
      n++;
      EXPECT_FALSE(std::regex_search(line, kCompared)) << name << ":" << n << ": " << line;
    }
  }
  EXPECT_GT(files, 10) << "no sources in " << SANDBOX_SOURCES;
}

}  // namespace
}  // namespace sandbox
