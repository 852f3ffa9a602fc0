#include "support/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    ssize_t n = read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    if (n == 0) return Error("EOF");
    end_ = static_cast<size_t>(n);
  }
}

LineReader& StdinReader() {
  static LineReader reader(0);
  return reader;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

Result<std::string> ReadPassword(int fd, std::string_view label) {
  termios old {};
  if (tcgetattr(fd, &old) != 0) return Error::FromErrno(errno);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return Error::FromErrno(errno);
  std::fwrite(label.data(), 1, label.size(), stdout);
  std::fflush(stdout);
  std::string line;
  Result<std::string> result = Error("EOF");
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Error::FromErrno(errno);
      break;
    }
    if (n == 0) {
      // End of input after some text still gives that text.
      if (!line.empty()) result = line;
      break;
    }
    if (c == '\n') {
      result = line;
      break;
    }
    line.push_back(c);
  }
  tcsetattr(fd, TCSANOW, &old);
  // Do not leave the typed secret in freed memory longer than needed.
  std::fill(line.begin(), line.end(), '\0');
  return result;
}

}  // namespace support
