#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/context.h"
#include "support/terminal.h"
#include "support/win32.h"

namespace support {

namespace {

// Start-up of the program on Windows: its output is UTF-8, so a console
// shows it as such (the console's own code page comes back at a normal
// exit); the standard streams carry the program's bytes unchanged (no
// line breaks turned into CR LF), and standard error is written at once
// into a pipe or a file too (the C runtime would hold it in a buffer
// there, and a watch's progress lines with it), as on every other system.
struct ConsoleSetup {
  UINT old_cp = 0;
  ConsoleSetup() {
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
      old_cp = GetConsoleOutputCP();
      SetConsoleOutputCP(CP_UTF8);
    }
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  ~ConsoleSetup() {
    if (old_cp != 0) SetConsoleOutputCP(old_cp);
  }
} g_console_setup;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isConsole(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

// While alive, a helper thread waits for an interrupt and then calls
// `unblock` (again every 50 ms) until the blocking call it guards has
// returned: a read of a pipe or of the console cannot be waited for together
// with an event.
class Waker {
 public:
  Waker(const Context* ctx, std::function<void()> unblock) {
    if (ctx == nullptr || (done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr)) == nullptr) return;
    thread_ = std::thread([ctx, done = done_, unblock = std::move(unblock)] {
      if (ctx->WaitHandle(done, std::nullopt) != Context::Wake::kDone) return;
      // The call may not have begun yet: go on until it has returned.
      do {
        unblock();
      } while (WaitForSingleObject(done, 50) != WAIT_OBJECT_0);
    });
  }
  ~Waker() {
    if (thread_.joinable()) {
      SetEvent(done_);
      thread_.join();
    }
    if (done_ != nullptr) CloseHandle(done_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

 private:
  HANDLE done_ = nullptr;
  std::thread thread_;
};

// Text read from the console but not yet handed over: the console speaks
// UTF-16, the program UTF-8.
std::string g_console_pending;

// Reads one batch of console input as UTF-8 into g_console_pending; false at
// the end of input. An interrupt while waiting, or Ctrl-C while the console
// is reading a line, ends the read with the context's error.
Result<bool> readConsole(HANDLE h) {
  const Context* ctx = InterruptContext();
  if (ctx != nullptr && ctx->WaitHandle(h, std::nullopt) == Context::Wake::kDone) {
    if (auto err = ctx->Err()) return *err;
  }
  wchar_t wide[1024];
  DWORD got = 0;
  BOOL ok;
  {
    // A line being typed ends with an Enter put into the console's input
    // when an interrupt comes; what it ends is dropped below.
    Waker waker(ctx, [h] {
      INPUT_RECORD enter{};
      enter.EventType = KEY_EVENT;
      enter.Event.KeyEvent = {TRUE, 1, VK_RETURN, 0, {L'\r'}, 0};
      DWORD written;
      WriteConsoleInputW(h, &enter, 1, &written);
    });
    ok = ReadConsoleW(h, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr);
  }
  if (ctx != nullptr) {
    if (auto err = ctx->Err()) return *err;
  }
  if (!ok) return Error::FromErrno(win32::ErrnoFrom(GetLastError()));
  if (got == 0 && ctx != nullptr) {
    // Ctrl-C ends the console's read before its handler (on a thread of its
    // own) has cancelled the context: give the handler a moment.
    if (ctx->WaitHandle(nullptr, std::chrono::milliseconds(250)) == Context::Wake::kDone) {
      if (auto err = ctx->Err()) return *err;
    }
  }
  std::wstring_view text(wide, got);
  // Ctrl-Z at the start of a line is the console's end of input.
  if (text.empty() || text.front() == L'\x1a') return false;
  // A high surrogate at the end waits for its other half.
  static wchar_t held = 0;
  std::wstring joined;
  if (held != 0) joined.push_back(held);
  held = 0;
  joined.append(text);
  if (!joined.empty() && joined.back() >= 0xD800 && joined.back() <= 0xDBFF) {
    held = joined.back();
    joined.pop_back();
  }
  g_console_pending += win32::Narrow(joined);
  return true;
}

// Reads from a pipe or file; an interrupt cancels the read at once.
Result<size_t> readFile(HANDLE h, char* buf, size_t n) {
  const Context* ctx = InterruptContext();
  if (auto err = ctx != nullptr ? ctx->Err() : std::nullopt) return *err;
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  DWORD got = 0;
  BOOL ok;
  DWORD error = 0;
  {
    Waker waker(self != nullptr ? ctx : nullptr, [self] { CancelSynchronousIo(self); });
    ok = ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(n, 1 << 20)), &got, nullptr);
    error = ok ? 0 : GetLastError();
  }
  if (self != nullptr) CloseHandle(self);
  if (ctx != nullptr) {
    if (auto err = ctx->Err()) return *err;
  }
  if (!ok && (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)) return size_t{0};
  if (!ok) return Error::FromErrno(win32::ErrnoFrom(error));
  return static_cast<size_t>(got);
}

}  // namespace

Result<size_t> ReadInput(int fd, char* buf, size_t n) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return Error::FromErrno(EBADF);
  if (!isConsole(h)) return readFile(h, buf, n);
  while (g_console_pending.empty()) {
    if (!TRY(readConsole(h))) return size_t{0};
  }
  size_t k = std::min(n, g_console_pending.size());
  std::copy_n(g_console_pending.data(), k, buf);
  std::fill_n(g_console_pending.begin(), k, '\0');  // it may be a secret
  g_console_pending.erase(0, k);
  return k;
}

bool IsTerminal(int fd) { return isConsole(handleOf(fd)); }

bool IsPseudoTerminalPipe(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return false;
  // FILE_NAME_INFO and room for the name.
  alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)];
  if (!GetFileInformationByHandleEx(h, FileNameInfo, buf, sizeof buf)) return false;
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buf);
  std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  // "\msys-1888ae32e00d56aa-pty0-from-master": a prefix, the installation's
  // hex key, "-pty", the terminal's number, and which way it goes.
  for (std::wstring_view prefix : {L"\\msys-", L"\\cygwin-"}) {
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    size_t hex = 0;
    while (hex < name.size() && std::iswxdigit(name[hex])) ++hex;
    if (hex == 0 || !name.substr(hex).starts_with(L"-pty")) return false;
    name.remove_prefix(hex + 4);
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= L'0' && name[digits] <= L'9') ++digits;
    if (digits == 0) return false;
    name.remove_prefix(digits);
    return name.starts_with(L"-from-master") || name.starts_with(L"-to-master");
  }
  return false;
}

namespace {

// How many bytes at the end of `text` begin a UTF-8 sequence that has not
// ended yet.
size_t unfinishedTail(std::string_view text) {
  for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return back < length ? back : 0;
  }
  return 0;
}

}  // namespace

bool WriteOut(std::FILE* stream, std::string_view bytes) {
  HANDLE h = handleOf(_fileno(stream));
  if (!isConsole(h)) return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  if (std::fflush(stream) != 0) return false;
  // The start of a sequence the last write ended with, per console stream.
  static std::mutex mu;
  static std::map<std::FILE*, std::string> held;
  std::lock_guard<std::mutex> lock(mu);
  std::string text = std::move(held[stream]);
  held[stream].clear();
  text.append(bytes);
  const size_t tail = unfinishedTail(text);
  held[stream] = text.substr(text.size() - tail);
  text.resize(text.size() - tail);
  // Bytes that are not UTF-8 show as U+FFFD, as a UTF-8 terminal shows them.
  const std::wstring wide = win32::Widen(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD wrote = 0;
    auto n = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
    if (done + n < wide.size() && wide[done + n - 1] >= 0xD800 && wide[done + n - 1] <= 0xDBFF)
      --n;  // pairs stay whole
    if (!WriteConsoleW(h, wide.data() + done, n, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

// A pipe's size is fixed when it is made on Windows.
size_t WidenPipe(std::FILE*, size_t) { return 0; }

Result<std::string> ReadPassword(int fd, std::string_view label) {
  auto showLabel = [label] {
    WriteOut(stdout, label);
    std::fflush(stdout);
  };
  HANDLE h = handleOf(fd);
  DWORD old = 0;
  bool quiet_set = false;
  if (GetConsoleMode(h, &old)) {
    DWORD quiet = (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    quiet_set = SetConsoleMode(h, quiet) != 0;
  }
  if (!quiet_set) {
    int err = win32::ErrnoFrom(GetLastError());
    showLabel();  // the label is shown even when echo cannot be switched off
    return Error::FromErrno(err);
  }
  showLabel();
  Result<std::string> result = ReadSecretLine(fd);
  SetConsoleMode(h, old);
  return result;
}

}  // namespace support
