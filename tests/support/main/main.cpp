#include <gtest/gtest.h>

#include <cstdlib>

#include "support/main/temporary_folder.h"

// Tests ask for allocations too large for the address space, which must come back empty, as the C and C++ standards
// say, for the library to report them; the sanitisers' allocators abort on them unless told otherwise.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

// The Vulkan validation layer and the CPU device are not built with the thread sanitiser, which sees their own
// synchronisation as races.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libVkLayer_khronos_validation.so\nrace:libvk_swiftshader.so\n";
}

// Tests get a home of their own, so that the user's shader cache and configuration are neither read nor written.
int main(int argc, char** argv) {
  const brelind::temporary_folder home;
  for (const char* variable : {"HOME", "XDG_CACHE_HOME", "DRIRC_CONFIGDIR"}) setenv(variable, home.path().c_str(), 1);
  unsetenv("VORL_SHADER_CACHE_DIR");

  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
