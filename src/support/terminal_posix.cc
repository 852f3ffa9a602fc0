#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/context.h"
#include "support/terminal.h"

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

Result<size_t> ReadInput(int fd, char* buf, size_t n) {
  for (;;) {
    TRY(awaitInput(fd));
    ssize_t got = read(fd, buf, n);
    // A signal cut the read short: going round passes awaitInput again, which reports an interrupt
    // if the context has one.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::FromErrno(errno);
    return static_cast<size_t>(got);
  }
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool IsPseudoTerminalPipe(int) { return false; }

bool WriteOut(std::FILE* stream, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

size_t WidenPipe(std::FILE* stream, size_t want) {
  const int fd = fileno(stream);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
#ifdef F_SETPIPE_SZ
  int size = fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<size_t>(size) < want) {
    if (int got = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(want)); got > 0) size = got;
  }
  return size > 0 ? static_cast<size_t>(size) : 0;
#else
  (void)want;
  return 0;
#endif
}

Result<std::string> ReadPassword(int fd, std::string_view label) {
  auto showLabel = [label] {
    WriteOut(stdout, label);
    std::fflush(stdout);
  };
  termios old{};
  bool quiet_set = false;
  if (tcgetattr(fd, &old) == 0) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ICRNL turns the Enter key's CR into the LF that ReadSecretLine stops at; ISIG keeps Ctrl-C
    // raising a signal.
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    quiet_set = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }
  if (!quiet_set) {
    // Saved first, since writing the label may change errno.
    int err = errno;
    showLabel();  // the label is shown even when echo cannot be switched off
    return Error::FromErrno(err);
  }
  showLabel();
  Result<std::string> result = ReadSecretLine(fd);
  tcsetattr(fd, TCSANOW, &old);
  return result;
}

}  // namespace support
