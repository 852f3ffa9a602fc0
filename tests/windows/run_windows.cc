// The Windows side of the test bench (testlib/run.h): temporary folders,
// whole files, an in-memory stream, and running the real tarvolin.exe with
// CreateProcess, pipes on its three standard streams and a small fixed
// environment, and Ctrl-C sent to it once it shows a text. Processes that
// stay running (Process, RunInTerminal) are POSIX-only.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/win32.h"
#include "testlib/run.h"

namespace testlib {

using support::win32::Narrow;
using support::win32::Widen;

namespace {

// The path comes back with its closing backslash, so callers append a name to it directly. A
// result above MAX_PATH is not a path length but the buffer size the call would have needed, which
// is why it counts as a failure.
std::string tempBase() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  return Narrow(std::wstring_view(buf, n));
}

// The folder of the running test program; tarvolin.exe is built beside it.
std::string ownFolder() {
  // 32768 wide characters cover the longest path Windows can express, well past MAX_PATH.
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  std::wstring path(buf, n);
  return Narrow(path.substr(0, path.find_last_of(L"\\/")));
}

// One argument quoted for the command line as the C runtime splits it.
std::wstring quoteArg(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line and shift the
  // ones after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote: n of them become 2n+1, so a\"b is written
    // as "a\\\"b". Before other characters they are copied unchanged, which keeps ordinary paths
    // readable.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// An unset variable and an empty one both give "".
std::string getEnv(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v != nullptr ? Narrow(v) : std::string();
}

// Reads a pipe to its end; `mu` guards `into` while the child runs.
void drain(HANDLE h, std::string& into, std::mutex& mu) {
  char buf[8192];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard<std::mutex> lock(mu);
    into.append(buf, n);
  }
}

// The test's own console, made once, for sending Ctrl-C to the children
// that share it: whatever console the test had (Wine gives one without a
// window that takes no events) is left for a new one, the standard handles
// stay the pipes they were, and the event that reaches the test is taken
// by a handler of its own, which no child inherits.
void ownConsole() {
  static const bool made = [] {
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE kept[3];
    for (int i = 0; i < 3; ++i) kept[i] = GetStdHandle(kinds[i]);
    FreeConsole();
    if (!AllocConsole()) throw std::runtime_error("AllocConsole failed: " + std::to_string(GetLastError()));
    for (int i = 0; i < 3; ++i) SetStdHandle(kinds[i], kept[i]);
    SetConsoleCtrlHandler([](DWORD type) -> BOOL { return type == CTRL_C_EVENT; }, TRUE);
    return true;
  }();
  (void)made;
}

}  // namespace

TempDir::TempDir() {
  // The process id keeps parallel test programs apart, the counter the folders within one. It
  // advances on every attempt, so a name already taken is not tried twice.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        tempBase() + "tarvolin-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    // Creation fails for a folder that exists, so success means this object owns the folder and
    // may delete it.
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The error_code overload keeps a failed removal, such as a file still open, from throwing out of
// a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(path_)), ec);
}

// Binary mode keeps "\n" from becoming "\r\n", so tests compare the bytes they wrote.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(std::filesystem::path(Widen(path)), std::ios::binary | std::ios::trunc);
  f << content;
}

// A file that cannot be opened reads as "", the same as an empty one; FileExists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(std::filesystem::path(Widen(path)), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// True for folders as well as files.
bool FileExists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Bare names, without descending into subfolders; a folder that cannot be opened gives an empty
// set.
std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Widen(dir)), ec)) {
    names.insert(Narrow(e.path().filename().wstring()));
  }
  return names;
}

Captured::Captured() {
  // A file the system deletes once it is closed ("D").
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number the call picks an unused name and creates the file, which the open below
  // then truncates.
  if (GetTempFileNameW(Widen(tempBase()).c_str(), L"cap", 0, name) == 0) throw std::runtime_error("GetTempFileNameW");
  file_ = _wfopen(name, L"w+bD");
  if (file_ == nullptr) throw std::runtime_error("cannot open a capture file");
}

Captured::~Captured() {
  if (file_ != nullptr) std::fclose(file_);
}

// Relies on the position being at the end, where writing leaves it: that position is taken as the
// size. It is moved back there afterwards, so later output is appended and the next call sees the
// whole text again.
std::string Captured::Text() {
  std::fflush(file_);
  long end = std::ftell(file_);
  std::string text(static_cast<size_t>(end), '\0');
  std::rewind(file_);
  size_t got = std::fread(text.data(), 1, text.size(), file_);
  text.resize(got);
  std::fseek(file_, 0, SEEK_END);
  return text;
}

// own_dir belongs to the caller because the folder must outlive the child. It is filled only when
// the options name no configuration.
std::vector<std::string> ChildEnvironment(const RunOptions& options, std::optional<TempDir>& own_dir) {
  std::string config = options.config;
  if (config.empty()) {
    own_dir.emplace();
    config = own_dir->File("config.json");
  }
  std::map<std::string, std::optional<std::string>> env = {
      {"SystemRoot", getEnv(L"SystemRoot")},
      {"windir", getEnv(L"windir")},
      {"TEMP", getEnv(L"TEMP")},
      {"TMP", getEnv(L"TMP")},
      // The roaming application-data folder: the configuration's usual home.
      {"APPDATA", own_dir ? own_dir->path() : std::filesystem::path(config).parent_path().string()},
      {"TZ", "CET-1"},
      {"TARVOLIN_CONFIG", config},
  };
  // These come last and so replace defaults of the same name; a name left without a value is
  // dropped by the loop below.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  return env_strings;
}

RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
  std::optional<TempDir> own_dir;
  std::wstring block;
  for (const std::string& kv : ChildEnvironment(options, own_dir)) block += Widen(kv) + L'\0';
  block += L'\0';
  const std::wstring binary = Widen(ownFolder() + "\\tarvolin.exe");
  std::wstring command = quoteArg(binary);
  for (const std::string& a : args) command += L" " + quoteArg(Widen(a));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!options.stdin_pipe_name.empty()) {
    const std::wstring name = L"\\\\.\\pipe\\" + Widen(options.stdin_pipe_name);
    in_w =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    in_r = CreateFileW(name.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (in_w == INVALID_HANDLE_VALUE || in_r == INVALID_HANDLE_VALUE)
      throw std::runtime_error("CreateNamedPipe failed");
  } else if (!CreatePipe(&in_r, &in_w, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  if (!CreatePipe(&out_r, &out_w, &inherit, 0) || !CreatePipe(&err_r, &err_w, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // The test's own ends stay out of the child.
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  const bool interrupts = !options.ctrl_c_after.empty();
  if (interrupts) ownConsole();
  BOOL started = CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | (interrupts ? 0 : CREATE_NO_WINDOW), block.data(),
                                nullptr, &si, &pi);
  CloseHandle(in_r);
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!started) {
    CloseHandle(in_w);
    CloseHandle(out_r);
    CloseHandle(err_r);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  RunResult result;
  std::thread feeder([&] {
    DWORD n = 0;
    const std::string& data = options.stdin_data;
    if (!data.empty()) ::WriteFile(in_w, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    // A terminal keeps its pipe open while the program runs.
    if (!options.stdin_pipe_name.empty()) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(in_w);
  });
  std::mutex shown;
  std::thread out_reader([&] { drain(out_r, result.out, shown); });
  std::thread err_reader([&] { drain(err_r, result.err, shown); });
  const auto until = std::chrono::steady_clock::now() + options.timeout;
  while (interrupts && std::chrono::steady_clock::now() < until &&
         WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
    std::lock_guard<std::mutex> lock(shown);
    if (result.out.find(options.ctrl_c_after) != std::string::npos ||
        result.err.find(options.ctrl_c_after) != std::string::npos) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      break;
    }
  }
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeout.count())) == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateProcess(pi.hProcess, 137);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  feeder.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(out_r);
  CloseHandle(err_r);
  return result;
}

}  // namespace testlib
