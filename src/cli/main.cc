#include <cstdlib>

#include "cli/run.h"

// A sanitizer build returns from main so that its leak check runs; so does
// Windows, where a normal exit gives the console its own code page back.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
#define TARVOLIN_EXIT_NORMALLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOLIN_EXIT_NORMALLY 1
#endif
#endif

// Set in a build with --coverage: writes the counters the run collected.
extern "C" void __gcov_dump() __attribute__((weak));

int main(int argc, char** argv) {
  // cli::Main has written and flushed everything and counted write errors.
  int status = cli::Main(argc, argv);
#ifndef TARVOLIN_EXIT_NORMALLY
  // What is left to tear down (the libraries' exit handlers, their global
  // state, the static tables) the system frees with the process: leave now.
  if (__gcov_dump != nullptr) __gcov_dump();
  std::_Exit(status);
#else
  return status;
#endif
}
