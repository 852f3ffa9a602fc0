// The sandbox server: the platform's HTTP API and the enrolment endpoint,
// served from state kept in memory (and, with a state file, saved after
// every change), for trying the client without an installation.
//
//   auto server = TRY(sandbox::Server::Open({.listen = "127.0.0.1:0"}));
//   TRY(server->Start());
//   std::string url = server->URL();   // "http://127.0.0.1:41234"
//   ...
//   server->Stop();                     // also on destruction
//
// Every request takes the one lock, brings the simulated work up to the
// present, and either changes the state completely or not at all.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/state.h"
#include "support/error.h"

namespace sandbox {

inline constexpr char kDefaultListen[] = "127.0.0.1:8780";

struct Options {
  std::string listen = kDefaultListen;  // HOST:PORT; port 0 picks a free one
  std::string state_path = {};          // empty: the state lives in memory only
  std::chrono::milliseconds pace{1000};  // one step of simulated work
};

class Server {
 public:
  // Loads the state file (a missing one starts a fresh demo installation
  // and writes it) or makes the state in memory, and mints an enrolment
  // token for this run. Fails for a state file that cannot be read or saved.
  static support::Result<std::unique_ptr<Server>> Open(const Options& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address and serves on a thread of its own.
  support::Result<void> Start();
  // Ends open streams and stops serving; waits for the serving thread.
  void Stop();

  // "http://HOST:PORT", once started.
  std::string URL() const;
  // The accounts to sign in with, as the start-up banner shows them.
  std::vector<DemoAccount> Accounts() const;
  // A one-time token for attach-node, valid for a day.
  std::string EnrollmentToken() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
