// Runs a check in a fresh process of the test program, for settings that the library reads once per process. The
// threadsafe style of death test starts the program anew rather than forking this one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "scoped_environment.h"

namespace brelind {

// Expects `check` to return true in a process that starts with these variables set.
template <class Check>
void expect_in_fresh_process(std::initializer_list<std::pair<const char*, std::string>> environment, Check check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scoped_environment scoped;
  for (const auto& [name, value] : environment) scoped.set(name, value);
  EXPECT_EXIT(std::exit(check() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace brelind
