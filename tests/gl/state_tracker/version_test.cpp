/*
 * Creates a context for each pairing of driver and API in the table and compares the version that
 * the context arrives at with the expected one.
 */
#include <gtest/gtest.h>

#include "driver_context.h"

namespace brelind {
namespace {

// What each driver's capabilities amount to, with no override in the environment.
struct expected_version {
  driver_kind driver;
  gl_api api;
  // Ten times the major number plus the minor: 46 is 4.6, and 31 under es2 is OpenGL ES 3.1.
  unsigned version;
};

class versions : public testing::TestWithParam<expected_version> {};

TEST_P(versions, follow_from_the_driver_capabilities) {
  // Both are removed before the context is made, so that the environment of the test run cannot
  // change the result.
  unsetenv("VORL_GL_VERSION_OVERRIDE");
  unsetenv("VORL_GLES_VERSION_OVERRIDE");
  const expected_version& expected = GetParam();
  const driver_context context(expected.driver, expected.api);
  EXPECT_EQ(context.ctx().version, expected.version);
}

INSTANTIATE_TEST_SUITE_P(drivers, versions,
                         testing::Values(expected_version{driver_kind::lanepipe, gl_api::core, 46},
                                         expected_version{driver_kind::lanepipe, gl_api::compat, 46},
                                         expected_version{driver_kind::lanepipe, gl_api::es2, 32},
                                         expected_version{driver_kind::spanpipe, gl_api::core, 33},
                                         expected_version{driver_kind::spanpipe, gl_api::compat, 33},
                                         expected_version{driver_kind::spanpipe, gl_api::es2, 31}));

}  // namespace
}  // namespace brelind
