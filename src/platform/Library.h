// Libraries opened by name when a file or an option first needs them
// (dlopen by their Debian soname), so that a run that needs none maps no more
// libraries than the tool is linked with. Each codec keeps its own table of
// the functions it uses, bound once.
#pragma once

#include <dlfcn.h>

namespace korvanel::platform {

// The library, or null when it cannot be opened; its symbols stay its own.
inline void* openLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Binds one function of an opened library; false when it lacks it.
template <typename Function>
bool bind(void* library, Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace korvanel::platform
