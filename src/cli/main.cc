#include <cstdlib>

#include "cli/run.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVOLIN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOLIN_LEAK_CHECKED 1
#endif
#endif

// Set in a build with --coverage: writes the counters the run collected.
extern "C" void __gcov_dump() __attribute__((weak));

int main(int argc, char** argv) {
  // cli::Main has written and flushed everything and counted write errors.
  int status = cli::Main(argc, argv);
#ifndef TARVOLIN_LEAK_CHECKED
  // What is left to tear down (the libraries' exit handlers, their global
  // state, the static tables) the system frees with the process: leave now.
  // A sanitizer build goes the long way, so that its leak check still runs.
  if (__gcov_dump != nullptr) __gcov_dump();
  std::_Exit(status);
#else
  return status;
#endif
}
