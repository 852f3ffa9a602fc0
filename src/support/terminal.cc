#include "support/terminal.h"

#include "support/context.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace support {

// Waits until the descriptor has input; an interrupt ends the wait at once.
static Result<void> awaitInput(int fd) {
  const Context* ctx = InterruptContext();
  if (ctx == nullptr) return {};
  if (ctx->WaitFd(fd, POLLIN, std::nullopt) == Context::Wake::kDone) {
    if (auto err = ctx->Err()) return *err;
  }
  return {};
}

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
    TRY(awaitInput(fd_));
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
  auto showLabel = [label] {
    std::fwrite(label.data(), 1, label.size(), stdout);
    std::fflush(stdout);
  };
  termios old {};
  bool quiet_set = false;
  if (tcgetattr(fd, &old) == 0) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    quiet_set = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }
  if (!quiet_set) {
    int err = errno;
    showLabel();  // the label is shown even when echo cannot be switched off
    return Error::FromErrno(err);
  }
  showLabel();
  std::string line;
  Result<std::string> result = Error("EOF");
  for (;;) {
    if (auto waited = awaitInput(fd); !waited) {
      result = waited.error();
      break;
    }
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
