/*
 * Builds the readable text of a refusal from its message and per-field messages.
 */
#include "wire/records.h"

#include <algorithm>
#include <vector>

namespace wire {

std::string APIError::Error() const {
  if (Fields.empty()) return Message;
  std::vector<std::string> entries;
  entries.reserve(Fields.size());
  for (const auto& [name, message] : Fields) entries.push_back(name + " " + message);
  std::sort(entries.begin(), entries.end());  // byte order: char_traits compares as unsigned
  std::string out = Message + ": ";
  // Entries "name is short" and "port is taken" under "Invalid" give "Invalid: name is short; port
  // is taken".
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += "; ";
    out += entries[i];
  }
  return out;
}

}  // namespace wire
