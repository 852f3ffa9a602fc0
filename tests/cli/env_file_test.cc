// NAME=VALUE lines as `env import` reads them: quoting, comments, line
// breaks, and the errors that name a line without showing what it holds.
#include "cli/env_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::EnvValue;
using cli::ParseEnvFile;

struct Want {
  std::string name, value;
  int line;
};

TEST(EnvFile, ReadsTheFormsItTakes) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"plain lines, in order", "B=2\nA=1\n", {{"B", "2", 1}, {"A", "1", 2}}},
      {"no line break at the end", "A=1", {{"A", "1", 1}}},
      {"empty text", "", {}},
      {"comments and blank lines", "# top\n\n   \t\n  # indented\nA=1\n", {{"A", "1", 5}}},
      {"export and blanks around =",
       "export A=1\n  export\tB = 2\nexport  C =\t3 \n",
       {{"A", "1", 1}, {"B", "2", 2}, {"C", "3", 3}}},
      {"a name that is export", "export =2\n", {{"export", "2", 1}}},
      {"an empty value", "A=\nB=  \nC=''\nD=\"\"\n", {{"A", "", 1}, {"B", "", 2}, {"C", "", 3}, {"D", "", 4}}},
      {"inner blanks and = kept", "A=hello  big world\nB=x=y==\n", {{"A", "hello  big world", 1}, {"B", "x=y==", 2}}},
      {"a # after a blank is a comment",
       "A=abc #c\nB=abc#d\nC=#e\nD= #f\n",
       {{"A", "abc", 1}, {"B", "abc#d", 2}, {"C", "#e", 3}, {"D", "", 4}}},
      {"single quotes are literal", R"(A='a "b" \n $HOME #x'  # c)", {{"A", R"(a "b" \n $HOME #x)", 1}}},
      {"double quotes and their three escapes",
       R"(A="a\"b\\c\nd \t \$X 'q' #h" #c)",
       {{"A", "a\"b\\c\nd \\t \\$X 'q' #h", 1}}},
      {"double quotes over lines", "A=\"one\ntwo\n\nthree\"\nB=4\n", {{"A", "one\ntwo\n\nthree", 1}, {"B", "4", 5}}},
      {"no expansion", "A=${B:-x} $(id) `id` ~\n", {{"A", "${B:-x} $(id) `id` ~", 1}}},
      {"names of letters, digits, _ . -", "a_1.b-C=v\n9=w\n", {{"a_1.b-C", "v", 1}, {"9", "w", 2}}},
      {"CR LF line breaks",
       "A=1\r\nB='2'\r\nC=\"x\r\ny\"\r\n# c\r\nD=4",
       {{"A", "1", 1}, {"B", "2", 2}, {"C", "x\ny", 3}, {"D", "4", 6}}},
      {"a lone CR is a byte of the value", "A=x\ry\n", {{"A", "x\ry", 1}}},
      {"a byte order mark at the start",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1", 1}}},
      {"bytes beyond ASCII", "A=caf\xC3\xA9 \xFF\n", {{"A", "caf\xC3\xA9 \xFF", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ParseEnvFile(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    std::vector<Want> have;
    for (const EnvValue& v : *got) have.push_back({v.name, v.value, v.line});
    ASSERT_EQ(have.size(), c.want.size());
    for (size_t i = 0; i < have.size(); ++i) {
      EXPECT_EQ(have[i].name, c.want[i].name);
      EXPECT_EQ(have[i].value, c.want[i].value);
      EXPECT_EQ(have[i].line, c.want[i].line);
    }
  }
}

// Every error names the line and what is wrong, marks itself a usage error,
// and holds nothing of the values ("s3cr3t" stands in for one).
TEST(EnvFile, ABadLineIsNamedAndNothingOfItShown) {
  struct Case {
    std::string text;
    const char* err;
  };
  const Case cases[] = {
      {"A=1\ns3cr3t\n", "line 2: expected NAME=VALUE, a comment or a blank line"},
      {"export s3cr3t\n", "line 1: expected NAME=VALUE, a comment or a blank line"},
      {"=s3cr3t\n", R"(line 1: a name is letters, digits, "_", "." and "-", followed by "=")"},
      {"MY KEY=s3cr3t\n", R"(line 1: a name is letters, digits, "_", "." and "-", followed by "=")"},
      {"A$B=s3cr3t\n", R"(line 1: a name is letters, digits, "_", "." and "-", followed by "=")"},
      {"\n\nA='s3cr3t\nB=2'\n", "line 3: the single quote is not closed on its line"},
      {"A=1\nB=\"s3cr3t\nC=2\n", "line 2: the double quote is not closed"},
      {"A=\"s3cr3t\\\"", "line 1: the double quote is not closed"},
      {"A=\"s3cr3t\\", "line 1: the double quote is not closed"},
      {"A='s3cr3t' x\n", "line 1: only a comment may follow the closing quote"},
      {"A=\"one\ns3cr3t\" x\n", "line 2: only a comment may follow the closing quote"},
      {"A=\"s3cr3t\"'more'\n", "line 1: only a comment may follow the closing quote"},
      {"A=1\nB=2\n# c\nexport A=s3cr3t\n", "line 4: A is given again (first on line 1)"},
      // A name differs from another in its letter case.
      {"a=1\nA=s3cr3t\nA=2\n", "line 3: A is given again (first on line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseEnvFile(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.err);
    EXPECT_TRUE(support::IsUsageError(got.error()));
    EXPECT_EQ(got.error().Message().find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
