// A read that reaches past the surface writes the pixels that it can read, at their places in the rectangle, and
// nothing else, on each driver.
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

using clipped_reads = each_driver;

TEST_P(clipped_reads, write_only_what_lies_on_the_surface) {
  constexpr int size = 4;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, size);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  // Two columns left of the surface, then columns 0 and 1; the bound is the end of the last pixel written.
  constexpr rgba8 untouched = {1, 2, 3, 4}, red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  std::vector<rgba8> row(5, untouched);
  glReadnPixels(-2, 1, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4 * sizeof(rgba8), row.data());
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const rgba8 expected[] = {untouched, untouched, blue, red, untouched};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i], expected[i]) << i;

  // Past the top: only the rows that exist, from the bottom of the destination.
  std::vector<rgba8> column(3, untouched);
  glReadnPixels(3, 2, 1, 3, GL_RGBA, GL_UNSIGNED_BYTE, 2 * sizeof(rgba8), column.data());
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(column[0], red);
  EXPECT_EQ(column[1], red);
  EXPECT_EQ(column[2], untouched);
}

INSTANTIATE_TEST_SUITE_P(drivers, clipped_reads, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
