// Shared libraries loaded at run time, such as the Vulkan loader.
#pragma once

#include <dlfcn.h>

#include <memory>

namespace brelind {

struct library_closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using dynamic_library = std::unique_ptr<void, library_closer>;

// Null on failure.
inline dynamic_library lib_open(const char* path) { return dynamic_library(dlopen(path, RTLD_LAZY | RTLD_LOCAL)); }

// Null when the library has no such symbol.
template <typename Pointer>
Pointer lib_symbol(const dynamic_library& library, const char* name) {
  return reinterpret_cast<Pointer>(dlsym(library.get(), name));
}

}  // namespace brelind
