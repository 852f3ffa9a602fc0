#include "support/terminal.h"

#include <algorithm>
#include <cstring>

namespace support {

Result<void> LineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (start_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      size_t take = nl ? static_cast<size_t>(nl - (buf_ + start_)) + 1 : end_ - start_;
      line.append(buf_ + start_, take);
      start_ += take;
      if (nl) return {};
    }
    start_ = end_ = 0;
    size_t n = TRY(ReadInput(fd_, buf_, sizeof buf_));
    if (n == 0) return Error("EOF");
    end_ = n;
  }
}

Result<std::string> LineReader::ReadAll() {
  std::string all(buf_ + start_, end_ - start_);
  start_ = end_ = 0;
  for (;;) {
    size_t n = TRY(ReadInput(fd_, buf_, sizeof buf_));
    if (n == 0) return all;
    all.append(buf_, n);
  }
}

Result<std::string> ReadSecretLine(int fd) {
  std::string line;
  Result<std::string> result = Error("EOF");
  for (;;) {
    char c;
    auto n = ReadInput(fd, &c, 1);
    if (!n) {
      result = n.error();
      break;
    }
    if (*n == 0) {
      // End of input after some text still gives that text.
      if (!line.empty()) result = line;
      break;
    }
    if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();  // a Windows console's line break
      result = line;
      break;
    }
    line.push_back(c);
  }
  // Do not leave the typed secret in freed memory longer than needed.
  std::fill(line.begin(), line.end(), '\0');
  return result;
}

LineReader& StdinReader() {
  static LineReader reader(0);
  return reader;
}

}  // namespace support
