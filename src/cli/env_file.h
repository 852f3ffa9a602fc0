// Configuration values written as NAME=VALUE lines, in the form dotenv
// files share, for `env import`:
//
//   # the database
//   export DATABASE_URL='postgres://app@db/app'
//   GREETING="Hello,\n  world"   # two lines
//   LOG_LEVEL=debug
//
//   auto values = TRY(ParseEnvFile(text));  // DATABASE_URL, GREETING, LOG_LEVEL
//
// Blank lines and lines whose first non-blank character is "#" are skipped.
// A line may begin with "export " and may have blanks around its "=". A
// name is letters, digits, "_", "." and "-"; the server may ask more of it.
// A value is
// - in single quotes: the text between them, taken literally, on one line;
// - in double quotes: the text up to the closing quote, on as many lines as
//   it takes, with \n a line break, \" a quote and \\ a backslash (any other
//   backslash stays as it is);
// - otherwise: the rest of the line without the blanks around it, up to a
//   "#" that follows a blank (a comment).
// Nothing else is expanded: "$NAME" is those five characters. A closing
// quote may be followed by blanks and a comment only. Line breaks may be
// CR LF, and a UTF-8 byte order mark at the start is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace cli {

struct EnvValue {
  std::string name;
  std::string value;
  int line = 0;  // the line its name is on, the first being 1
};

// Every value of the text, in the order written. The first line that does
// not read, or a name given twice, fails the whole text with a usage error
// "line N: ..." that names the line and never holds a value or the text of
// the line.
support::Result<std::vector<EnvValue>> ParseEnvFile(std::string_view text);

}  // namespace cli
