// A fixture whose executing table notes what a replayed list gives it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "recording_table.h"

namespace brelind {

// `install` puts the noting functions of a test program into the executing table.
template <void (*install)(gl_context&)>
struct replay_fixture : testing::Test {
  replay_fixture() {
    noted.clear();
    install(c.ctx);
  }

  // Compiles the commands into a list, which must note nothing yet, and gives what calling the list notes.
  std::vector<noted_call> replayed(const std::function<void()>& commands) {
    gl().NewList(1, GL_COMPILE);
    commands();
    gl().EndList();
    EXPECT_TRUE(noted.empty());
    gl().CallList(1);
    return std::exchange(noted, {});
  }

  test_context c;
};

}  // namespace brelind
