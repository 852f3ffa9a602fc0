// A library for the test of support::SharedLibrary (shared_library_test.cc):
// one function calls another that nothing defines, so the loader can open it
// only when it binds functions as they are first called.
extern "C" void tarvolin_probe_defined_nowhere();

extern "C" int tarvolin_probe_answer() { return 42; }

extern "C" void tarvolin_probe_never_called() { tarvolin_probe_defined_nowhere(); }
