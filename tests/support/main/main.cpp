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

// Set in the environment of every test program to its home.
constexpr const char* home_variable = "BRELIND_TEST_HOME";

// Tests get a home of their own, so that the user's shader cache and configuration are neither read nor written.
// A test program that a test starts again (a death test, or the processes of a test that runs many) makes its home
// inside the starting process's, which removes it when it ends even if the child ends by a signal or by _exit, and
// keeps the shader cache that the starting test chose for it.
int main(int argc, char** argv) {
  const char* parent_home = std::getenv(home_variable);
  const brelind::temporary_folder home =
      parent_home ? brelind::temporary_folder(parent_home) : brelind::temporary_folder();
  for (const char* variable : {"HOME", "XDG_CACHE_HOME", "DRIRC_CONFIGDIR", home_variable})
    setenv(variable, home.path().c_str(), 1);
  if (!parent_home) unsetenv("VORL_SHADER_CACHE_DIR");
  // A child runs the cases that its starting test names, whichever share of the program that test ran in.
  if (parent_home)
    for (const char* variable : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
      unsetenv(variable);

  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
