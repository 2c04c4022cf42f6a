# cmake -DPROGRAMS=<program>|<program>... -P run_programs.cmake
#
# Runs each test program in turn, as ctest runs one, and fails when any of them fails; the environment is ctest's.
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${program}" --gtest_brief=1 RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND failed "${program}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "failed: ${failed}")
endif()
