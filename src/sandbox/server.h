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
// present, and either changes the state completely or not at all: a change
// that cannot be saved is undone and answered 500. A request reaches the
// threads that answer only once it has arrived whole, so slow peers hold
// up nobody; streams (logs, task output) get threads of their own, so they
// never hold up other requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/state.h"
#include "support/error.h"

namespace sandbox {

inline constexpr char kDefaultListen[] = "127.0.0.1:8780";
// Streams (logs followed, task output awaited) served at once, at most.
inline constexpr size_t kMaxStreams = 128;
// From a request's first byte to its last: a request slower than that is
// answered 408. Until a request has arrived whole, it holds no thread.
inline constexpr std::chrono::seconds kRequestTime{10};
// How long a connection may wait with no request under way: well above
// the client's two seconds between the polls of a watch, so a kept-alive
// connection is not closed just as the next poll goes out on it.
inline constexpr std::chrono::seconds kIdleTime{30};

struct Options {
  std::string listen = kDefaultListen;  // HOST:PORT; port 0 picks a free one
  std::string state_path = {};          // empty: the state lives in memory only
  std::chrono::milliseconds pace{1000};  // one step of simulated work
  // Other machines may connect: required to listen beyond loopback, and
  // the accounts that still have their demo passwords get fresh ones.
  bool allow_remote = false;
  size_t max_streams = kMaxStreams;
  std::chrono::milliseconds request_time = kRequestTime;
};

// Whether HOST (as in --listen, without brackets) is this machine only:
// "localhost", 127.0.0.0/8 or ::1.
bool Loopback(const std::string& host);

class Server {
 public:
  // Takes the state file's lock and loads it (a missing one starts a fresh
  // demo installation) or makes the state in memory, mints an enrolment
  // token for this run, binds the address, and only then writes the state
  // file. Fails for an address beyond loopback without allow_remote, a
  // state file that another sandbox holds or that cannot be read or saved,
  // and an address that is taken; nothing is written then.
  static support::Result<std::unique_ptr<Server>> Open(const Options& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on a thread of its own.
  support::Result<void> Start();
  // Ends open streams and stops serving; waits for the serving threads and
  // lets the state file go.
  void Stop();

  // "http://HOST:PORT".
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
