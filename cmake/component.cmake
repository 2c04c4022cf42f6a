# How a folder becomes a library with its tests.

# The files below `folder` that match the patterns, without those of subfolders that are components of their own.
function(_brelind_glob result folder)
  list(TRANSFORM ARGN PREPEND "${folder}/" OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${patterns})
  file(GLOB_RECURSE lists "${folder}/CMakeLists.txt")
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH nested)
    if(NOT nested STREQUAL folder)
      list(FILTER files EXCLUDE REGEX "^${nested}/")
    endif()
  endforeach()
  set(${result} ${files} PARENT_SCOPE)
endfunction()

# Links `link` to `folder`, or, where subfolders are components of their own, builds `link` as a folder of links to
# everything else, so that a component sees a nested one only when it USES it.
function(_brelind_link_folder folder link)
  file(GLOB_RECURSE lists "${folder}/*/CMakeLists.txt")
  if(IS_SYMLINK "${link}" OR NOT IS_DIRECTORY "${link}")
    file(REMOVE "${link}")
  endif()
  if(NOT lists)
    file(CREATE_LINK "${folder}" "${link}" SYMBOLIC)
    return()
  endif()
  file(REMOVE_RECURSE "${link}")
  file(MAKE_DIRECTORY "${link}")
  file(GLOB entries RELATIVE "${folder}" "${folder}/*")
  foreach(entry IN LISTS entries)
    set(source "${folder}/${entry}")
    if(EXISTS "${source}/CMakeLists.txt")
      continue()
    endif()
    if(IS_DIRECTORY "${source}")
      _brelind_link_folder("${source}" "${link}/${entry}")
    else()
      file(CREATE_LINK "${source}" "${link}/${entry}" SYMBOLIC)
    endif()
  endforeach()
endfunction()

# brelind_test_shards(<test> <program> <count> [<test property> <value>]...)
#
# Adds the test as <count> tests <test>.shard_<index>, each running its share of the program's cases by gtest's own
# sharding, so that ctest spreads a long program over the processors and each share has the whole time bound.
function(brelind_test_shards test program count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${test}.shard_${index} COMMAND ${program} --gtest_brief=1 WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(${test}.shard_${index} PROPERTIES ${ARGN})
    set_property(TEST ${test}.shard_${index} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${count}
                                                                          GTEST_SHARD_INDEX=${index})
  endforeach()
endfunction()

# brelind_test(<program> SOURCES <file>... [USES <target>...] [LABEL <label>] [OPTIMISED] [SHARDS <count>])
#
# One GoogleTest program, which is one ctest test, or with SHARDS one test for each share of its cases
# (brelind_test_shards). Most of a test file's compile time went to parsing the test framework and the standard
# headers, and to optimising the test bodies, whose time is spent in the library: so those headers are precompiled once
# for each program, and its own files are compiled without optimisation (the libraries that it links keep theirs). An
# OPTIMISED program, whose time goes to reference code in its own files, keeps the preset's level, as the sanitiser
# builds do, whose checks run at a fair speed only so.
function(brelind_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIMISED" "LABEL;SHARDS" "SOURCES;USES")
  add_executable(${name} ${arg_SOURCES})
  target_precompile_headers(${name} PRIVATE ${BRELIND_TEST_PRECOMPILED_HEADERS})
  # Without a time stamp in it, a precompiled header is the same at each build, so the files that use it can be hits.
  target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  if(NOT arg_OPTIMISED AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(BRELIND_PCH_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${BRELIND_PCH_LAUNCHER}")
  endif()
  target_link_libraries(${name} PRIVATE ${arg_USES} support_main)
  if(arg_SHARDS)
    brelind_test_shards(${name} ${name} ${arg_SHARDS} LABELS "${arg_LABEL}" TIMEOUT 900)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABEL}" TIMEOUT 900)
  endif()
  set(folders)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    cmake_path(GET source PARENT_PATH folder)
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  brelind_check_program_headers(${name} ${folders})
endfunction()

# brelind_component(<name> [USES <component>...] [LINKS <third-party target>...]
#                   [TEST_USES <target>...] [LABEL <label>] [LABELS <subfolder>=<label>...]
#                   [OPTIMISED_TESTS <program>...] [SHARDED_TESTS <program>=<count>...])
#
# Makes the current folder a static library. Its headers are included by their path below src/ (below tests/ for
# fixtures), and only its own and those of the components that it USES can be found.
#
# Tests lie in the same path below tests/. That folder becomes the program <name>_test, and each subfolder
# <name>_<subfolder>_test. A program's ctest label is the one in LABELS, else LABEL, else its name without "_test". A
# program in SHARDED_TESTS runs as that many ctest tests (brelind_test's SHARDS), for those whose whole run under the
# sanitisers on a busy machine would outlast one test's bound.
function(brelind_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "USES;LINKS;TEST_USES;LABELS;OPTIMISED_TESTS;SHARDED_TESTS")
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "^(src|tests)/" "" path "${folder}")

  # The include root holds one link, to this folder, so that other layers stay out of sight.
  set(root "${PROJECT_BINARY_DIR}/layers/${name}")
  cmake_path(GET path PARENT_PATH parent)
  file(MAKE_DIRECTORY "${root}/${parent}" "${PROJECT_BINARY_DIR}/generated/${name}")
  _brelind_link_folder("${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${path}")

  _brelind_glob(sources "${CMAKE_CURRENT_SOURCE_DIR}" *.cpp)
  if(NOT sources)
    set(sources "${PROJECT_BINARY_DIR}/generated/${name}/headers_only.cpp")
    file(CONFIGURE OUTPUT "${sources}" CONTENT "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${root}" "${PROJECT_BINARY_DIR}/generated/${name}")
  target_link_libraries(${name} PUBLIC ${arg_USES} ${arg_LINKS})
  brelind_check_headers(${name})

  set(tests "${PROJECT_SOURCE_DIR}/tests/${path}")
  if(NOT folder MATCHES "^src/")
    return()
  endif()
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS RELATIVE "${tests}" "${tests}/*.cpp")
  list(TRANSFORM test_files PREPEND "/" OUTPUT_VARIABLE subfolders)
  list(TRANSFORM subfolders REPLACE "[^/]+$" "")
  list(REMOVE_DUPLICATES subfolders)
  foreach(subfolder IN LISTS subfolders)
    string(REGEX MATCH "^/[^/]+" top "${subfolder}")
    if(top AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}${top}/CMakeLists.txt")
      continue()
    endif()
    string(REGEX REPLACE "/$" "" subfolder "${subfolder}")
    cmake_path(GET subfolder FILENAME leaf)
    string(JOIN _ program ${name} ${leaf})
    # A folder named as a nested component (main/pixels beside pixels/) would take that component's program name, so
    # it takes its parent folder's name too.
    if(leaf AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${leaf}/CMakeLists.txt")
      cmake_path(GET subfolder PARENT_PATH parent)
      cmake_path(GET parent FILENAME parent_leaf)
      string(JOIN _ program ${name} ${parent_leaf} ${leaf})
    endif()
    set(label ${program})
    if(leaf AND ";${arg_LABELS}" MATCHES ";${leaf}=([^;]+)")
      set(label ${CMAKE_MATCH_1})
    elseif(arg_LABEL)
      set(label ${arg_LABEL})
    endif()
    file(GLOB files "${tests}${subfolder}/*.cpp")
    set(optimised)
    if(${program}_test IN_LIST arg_OPTIMISED_TESTS)
      set(optimised OPTIMISED)
    endif()
    set(shards)
    if(";${arg_SHARDED_TESTS}" MATCHES ";${program}_test=([0-9]+)")
      set(shards SHARDS ${CMAKE_MATCH_1})
    endif()
    brelind_test(${program}_test SOURCES ${files} LABEL ${label} USES ${name} ${arg_TEST_USES} ${optimised} ${shards})
  endforeach()
endfunction()

# brelind_generate(<component> SCRIPT <file below tools/> OUTPUTS <include path>... [INPUTS <file>...])
#
# Runs `script <output folder> <input>...` at build time. Generated sources join the component, and generated
# headers are included by the paths given here.
function(brelind_generate component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SCRIPT" "OUTPUTS;INPUTS;DEPENDS")
  set(root "${PROJECT_BINARY_DIR}/generated/${component}")
  set(script "${PROJECT_SOURCE_DIR}/tools/${arg_SCRIPT}")
  list(TRANSFORM arg_OUTPUTS PREPEND "${root}/" OUTPUT_VARIABLE outputs)
  foreach(output IN LISTS outputs)
    cmake_path(GET output PARENT_PATH folder)
    file(MAKE_DIRECTORY "${folder}")
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${PYTHON}" -B "${script}" "${root}" ${arg_INPUTS}
    DEPENDS "${script}" ${arg_INPUTS} ${arg_DEPENDS}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Running ${arg_SCRIPT}"
    VERBATIM)
  target_sources(${component} PRIVATE ${outputs})
endfunction()

# brelind_grammar(<component> <file.y>...)
#
# Runs Bison on grammars below the current folder. The header of "a/b.y" is included as if it were "a/b.h".
function(brelind_grammar component)
  foreach(grammar IN LISTS ARGN)
    set(input "${CMAKE_CURRENT_SOURCE_DIR}/${grammar}")
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}/src" "${input}")
    string(REGEX REPLACE "\\.y$" "" stem "${PROJECT_BINARY_DIR}/generated/${component}/${path}")
    cmake_path(GET stem PARENT_PATH folder)
    file(MAKE_DIRECTORY "${folder}")
    # Without the checkout's path in the output, checkouts share their compiler cache.
    add_custom_command(
      OUTPUT "${stem}.cpp" "${stem}.h"
      COMMAND "${BISON_EXECUTABLE}" -Wall -Werror --no-lines "--file-prefix-map=${PROJECT_BINARY_DIR}/="
              "--header=${stem}.h" "--output=${stem}.cpp" "${input}"
      DEPENDS "${input}"
      COMMENT "Running Bison on ${path}"
      VERBATIM)
    target_sources(${component} PRIVATE "${stem}.cpp" "${stem}.h")
    set_source_files_properties("${stem}.cpp" PROPERTIES COMPILE_OPTIONS -Wno-unused-but-set-variable)
  endforeach()
endfunction()

# brelind_check_headers(<component>)
#
# Compiles each header of the component's folder alone, so that a header that leans on what its includer happened to
# include first fails to build. brelind_component runs it for every component; the checks are a target of their own,
# <component>_headers, which sees what the component sees and is part of the default build. A header that one of the
# component's own sources includes before anything else is compiled alone there already, with what the component
# sees, so it gets no second translation unit; the choice is made when the folder's list has been read, once the
# component's own include folders and definitions are known, and is made again at each configure.
function(brelind_check_headers component)
  # A deferred call's arguments are read when it runs, so the name is written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _brelind_add_header_checks [[${component}]])")
endfunction()

# The header that `source` includes before anything else, if only blank lines and line comments come before it.
function(_brelind_first_include result source)
  set(${result} "" PARENT_SCOPE)
  file(READ "${source}" text LIMIT 4096)
  if(text MATCHES "^(([ \t]*(//[^\n]*)?\n)*)#include \"([^\"]+)\"")
    set(${result} "${CMAKE_MATCH_4}" PARENT_SCOPE)
  endif()
endfunction()

# Whether the component's sources are compiled as its header checks are: with no include folders, definitions, options
# (other than warnings) or libraries that it keeps to itself.
function(_brelind_compiles_as_checks result component)
  set(${result} FALSE PARENT_SCOPE)
  foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS LINK_LIBRARIES)
    get_target_property(own ${component} ${property})
    get_target_property(shared ${component} INTERFACE_${property})
    foreach(item IN LISTS own)
      if(item AND NOT item IN_LIST shared)
        return()
      endif()
    endforeach()
  endforeach()
  # The checks are made in the same folder, so they share its options.
  get_target_property(options ${component} COMPILE_OPTIONS)
  get_directory_property(shared COMPILE_OPTIONS)
  foreach(option IN LISTS options)
    if(option AND NOT option IN_LIST shared AND NOT option MATCHES "^-W")
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# The headers that the component's own sources compile alone, as they would be included by their checks. With
# RESOLVED, for a program whose checks take its own settings, they are given as the files that the sources' first
# includes name beside them.
# With CHECKERS, `checkers` is set to one such source for each of those headers.
function(_brelind_headers_compiled_first result component)
  cmake_parse_arguments(PARSE_ARGV 2 arg "RESOLVED" "CHECKERS" "")
  set(first_includes)
  set(checkers)
  set(plain TRUE)
  if(NOT arg_RESOLVED)
    _brelind_compiles_as_checks(plain ${component})
  endif()
  if(plain)
    get_target_property(sources ${component} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
      if(NOT source MATCHES "\\.cpp$" OR NOT EXISTS "${source}")
        continue()
      endif()
      set(own_settings)
      foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${source}" ${property})
        if(value)
          list(APPEND own_settings ${property})
        endif()
      endforeach()
      _brelind_first_include(header "${source}")
      if(header AND NOT own_settings)
        if(arg_RESOLVED)
          cmake_path(GET source PARENT_PATH folder)
          cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${folder}" NORMALIZE)
        endif()
        if(NOT header IN_LIST first_includes)
          list(APPEND checkers "${source}")
        endif()
        list(APPEND first_includes "${header}")
      endif()
    endforeach()
  endif()
  set(${result} ${first_includes} PARENT_SCOPE)
  if(arg_CHECKERS)
    set(${arg_CHECKERS} ${checkers} PARENT_SCOPE)
  endif()
endfunction()

function(_brelind_add_header_checks component)
  _brelind_headers_compiled_first(compiled ${component} CHECKERS checkers)
  _brelind_precompile_standard_headers(${component} ${checkers})
  _brelind_glob(headers "${CMAKE_CURRENT_SOURCE_DIR}" *.h)
  if(NOT headers)
    return()
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX MATCH "^[^/]+" top "${folder}")
  set(root "${PROJECT_BINARY_DIR}/generated/${component}/header_check")
  set(checks)
  foreach(header IN LISTS headers)
    if(top STREQUAL "src" OR top STREQUAL "tests")
      file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}/${top}" "${header}")
    else()
      file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${header}")
    endif()
    if(path IN_LIST compiled)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${path}" stem)
    file(CONFIGURE OUTPUT "${root}/${stem}.cpp" CONTENT "#include \"${path}\"\n")
    list(APPEND checks "${root}/${stem}.cpp")
  endforeach()
  if(checks)
    add_library(${component}_headers OBJECT ${checks})
    target_link_libraries(${component}_headers PRIVATE ${component})
  endif()
endfunction()

# Most of a library file's compile time goes to parsing the standard headers, so each component precompiles them once,
# for every source but those that check a header alone: one source for each header that sources include first keeps
# compiling it before anything else, so that a header which forgets a standard include still fails there. A component
# with only a few other sources gains less than its precompiled header costs, and has none.
function(_brelind_precompile_standard_headers component)
  get_target_property(sources ${component} SOURCES)
  set(users)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    if(source MATCHES "\\.cpp$" AND NOT source IN_LIST ARGN)
      list(APPEND users "${source}")
    endif()
  endforeach()
  list(LENGTH users count)
  if(count LESS BRELIND_PRECOMPILED_HEADER_MIN_SOURCES)
    return()
  endif()
  list(TRANSFORM BRELIND_STANDARD_HEADERS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>" OUTPUT_VARIABLE headers)
  target_precompile_headers(${component} PRIVATE ${headers})
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${component} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # Without a time stamp in it, a precompiled header is the same at each build, so the files that use it can be hits.
  target_compile_options(${component} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  if(BRELIND_PCH_LAUNCHER)
    set_target_properties(${component} PROPERTIES CXX_COMPILER_LAUNCHER "${BRELIND_PCH_LAUNCHER}")
  endif()
endfunction()

# brelind_check_program_headers(<target> <folder>...)
#
# The header checks of folders outside the components: the headers of each folder, not those of its subfolders, are
# compiled alone as `target` sees them, each with its folder on the include path, in the target <target>_headers. The
# target is a program, whose own include folders, definitions, options and libraries the checks take, or a library
# that they link. Each header is checked once, by the first target to ask for its folder; as for components, one that
# a source of the program includes first gets no check of its own.
function(brelind_check_program_headers target)
  set(claimed)
  foreach(folder IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
    get_property(checked GLOBAL PROPERTY _brelind_checked_headers)
    foreach(header IN LISTS headers)
      if(NOT header IN_LIST checked)
        set_property(GLOBAL APPEND PROPERTY _brelind_checked_headers "${header}")
        list(APPEND claimed "${header}")
      endif()
    endforeach()
  endforeach()
  if(claimed)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _brelind_add_program_header_checks [[${target}]] [[${claimed}]])")
  endif()
endfunction()

function(_brelind_add_program_header_checks target headers)
  get_target_property(type ${target} TYPE)
  set(compiled)
  if(type STREQUAL "EXECUTABLE")
    _brelind_headers_compiled_first(compiled ${target} RESOLVED)
  endif()
  set(root "${PROJECT_BINARY_DIR}/generated/${target}/header_check")
  set(checks)
  set(folders)
  foreach(header IN LISTS headers)
    if(header IN_LIST compiled)
      continue()
    endif()
    cmake_path(GET header PARENT_PATH folder)
    cmake_path(GET header FILENAME name)
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${header}")
    string(MAKE_C_IDENTIFIER "${path}" stem)
    file(CONFIGURE OUTPUT "${root}/${stem}.cpp" CONTENT "#include \"${name}\"\n")
    list(APPEND checks "${root}/${stem}.cpp")
    list(APPEND folders "${folder}")
  endforeach()
  if(NOT checks)
    return()
  endif()
  list(REMOVE_DUPLICATES folders)
  add_library(${target}_headers OBJECT ${checks})
  target_include_directories(${target}_headers PRIVATE ${folders})
  if(NOT type STREQUAL "EXECUTABLE")
    target_link_libraries(${target}_headers PRIVATE ${target})
    return()
  endif()
  foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_headers APPEND PROPERTY ${property} "${value}")
    endif()
  endforeach()
endfunction()
