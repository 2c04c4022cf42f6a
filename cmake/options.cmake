# Language, warnings, output folders and the compiler cache: what every target shares.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")

# Thin archives name their objects instead of copying them.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcsT <TARGET> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qsT <TARGET> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "")

add_compile_options(
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers -Wno-sign-compare
  -Wno-missing-designated-field-initializers
  # The standard library's own std::stable_sort calls a function that it has deprecated.
  -Wno-deprecated-declarations
  # Pixels, vertices and tokens are read through whichever type their format names.
  -fno-strict-aliasing
  # Results must not depend on whether the compiler chose to fuse a multiply and an add.
  -ffp-contract=off -fno-math-errno
  -ffunction-sections -fdata-sections)
add_link_options(-fuse-ld=lld LINKER:--gc-sections LINKER:--build-id=sha1)
# A missing body is a link error, in the library and in every test program alike. The sanitisers' runtimes are linked
# into programs only, so a sanitised library leaves their symbols to the program that loads it.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_link_options(LINKER:-z,defs)
endif()

# Paths below the checkout are hashed as relative ones, so that several checkouts share their hits.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime "${CCACHE}")
  # The cache takes a file that uses a precompiled header only when told that the header's macros and time macros
  # may be taken as they were; the targets that precompile headers (test programs and most components) need it.
  set(BRELIND_PCH_LAUNCHER
      env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,pch_defines,time_macros "${CCACHE}")
endif()

# What every test program parses once: the test framework and the standard headers that most tests include.
set(BRELIND_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <algorithm> <array> <cstdint> <cstring> <functional> <map>
    <memory> <optional> <span> <string> <string_view> <vector>)

# What a library file parses most: the standard headers that the most sources include, precompiled for each component
# that has at least the given number of sources to use them (see cmake/component.cmake).
set(BRELIND_STANDARD_HEADERS <algorithm> <array> <atomic> <bit> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <limits> <map> <memory> <mutex> <new> <optional> <span> <string> <string_view> <type_traits> <unordered_map>
    <unordered_set> <utility> <vector>)
set(BRELIND_PRECOMPILED_HEADER_MIN_SOURCES 4)
