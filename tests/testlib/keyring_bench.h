// A session bus and a keyring daemon of a test's own (dbus-daemon and
// gnome-keyring-daemon), with a throw-away home and XDG folders, so that
// the keyring the program reaches is the test's and nothing of the user's
// session is seen or touched. Both are stopped by their pids when the bench
// goes.
//
//   testlib::KeyringBench bench;
//   TARVOLIN_NEED_KEYRING_BENCH(bench);
//   testlib::RunOptions o = bench.Options();  // for the program and any tool
//   ... run the program with o ...
//   EXPECT_EQ(bench.Search("https://api.example.com", "dana@example.com").unlocked.size(), 1u);
//
// The bus names no folder of services to start on demand: without the
// keyring daemon it stays without a Secret Service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testlib/run.h"

namespace testlib {

// The items a search of the Secret Service found, unlocked and locked.
struct KeyringItems {
  std::vector<std::string> unlocked, locked;
};

class KeyringBench {
 public:
  // Starts the bus and the keyring daemon with its login keyring unlocked;
  // Unavailable() says why when either cannot run.
  KeyringBench();
  ~KeyringBench();
  KeyringBench(const KeyringBench&) = delete;
  KeyringBench& operator=(const KeyringBench&) = delete;

  // Why the daemons do not run here ("" when they do).
  const std::string& Unavailable() const { return unavailable_; }

  // The environment of a process on the bench: the home (the bench's own
  // when empty), XDG folders under it, the shared XDG_RUNTIME_DIR and the
  // bus's address. TARVOLIN_CONFIG names a file in the bench's folder.
  RunOptions Options(const std::string& home = "") const;

  // A path in the bench's folder (removed with it).
  std::string Path(const std::string& name) const { return root_.File(name); }

  // Starts the keyring daemon with `home` as its home, its login keyring
  // unlocked with a password (and made when there is none) or, without
  // `unlock`, left as it is; waits until it answers on the bus. Returns why
  // it did not, or "".
  std::string StartKeyring(const std::string& home, bool unlock);
  // Stops the keyring daemon by its pid; the bus stays.
  void StopKeyring();
  // Stops the keyring daemon in its tracks (SIGSTOP): it holds every call.
  void PauseKeyring();

  // A method of the Secret Service called with gdbus, as the keyring's own
  // tools call it; its answer as gdbus prints it. A failed call is a test
  // failure.
  std::string Call(const std::string& object, const std::string& method, const std::vector<std::string>& args);
  // The items whose attributes name the URL and the e-mail, whoever made them.
  KeyringItems Search(const std::string& url, const std::string& email);
  // A property of an item ("Label", "Attributes"), as gdbus prints it.
  std::string Property(const std::string& item, const std::string& name);
  // Locks the login collection, as a screen lock does.
  void LockLogin();

 private:
  RunResult tool(const std::vector<std::string>& args) const;

  TempDir root_;
  std::string socket_;
  std::unique_ptr<Process> bus_, keyring_;
  std::string unavailable_;
};

}  // namespace testlib

// Skips the test where the bench's daemons do not run and says why; under
// CI, which installs them (scripts/deps), that is a failure instead.
#define TARVOLIN_NEED_KEYRING_BENCH(bench)                                \
  do {                                                                    \
    if (const std::string& why_ = (bench).Unavailable(); !why_.empty()) { \
      if (std::getenv("CI") != nullptr) FAIL() << why_;                   \
      GTEST_SKIP() << why_;                                               \
    }                                                                     \
  } while (0)
