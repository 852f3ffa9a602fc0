/*
 * Opens a library with dlopen and finds its functions with dlsym, turning a null from either into
 * an Error.
 */
#include "support/shared_library.h"

#include <dlfcn.h>

namespace support {

Result<SharedLibrary> SharedLibrary::Open(const char* file, std::string what) {
  void* handle = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message once read, so one call's result is kept.
    const char* why = dlerror();
    return Error("loading " + what + ": " + std::string(why != nullptr ? why : file));
  }
  return SharedLibrary(handle, file, std::move(what));
}

Result<void*> SharedLibrary::symbol(const char* name, std::string_view note) const {
  void* p = dlsym(handle_, name);
  if (p == nullptr) return Error("loading " + what_ + ": " + file_ + " has no " + name + std::string(note));
  return p;
}

}  // namespace support
