// Immediate mode when the store cannot grow: GL_OUT_OF_MEMORY, the vertices of the moment lost, and the next
// primitives drawn as usual.

#include <gtest/gtest.h>

#include <new>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The allocations that may fail, those large enough to be vertex stores; the n-th of them after this is set does.
int allocations_before_failure = -1;
constexpr size_t counted_size = 4096;

void* allocate(size_t size, auto allocate_or_throw) noexcept {
  if (size >= counted_size && allocations_before_failure >= 0 && allocations_before_failure-- == 0) return nullptr;
  try {
    return allocate_or_throw(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace
}  // namespace brelind

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return brelind::allocate(size, [](size_t size) { return ::operator new(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return brelind::allocate(size, [](size_t size) { return ::operator new[](size); });
}

namespace brelind {
namespace {

uint64_t points_drawn = 0;

void count_points(gl_context&, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                  std::span<const pipe_draw_start_count_bias> ranges) {
  if (info.mode == GL_POINTS)
    for (const pipe_draw_start_count_bias& range : ranges) points_drawn += range.count;
}

// Enough to make the store grow several times, with attributes that widen every vertex on the way.
void give_many_points() {
  gl().Begin(GL_POINTS);
  for (int i = 0; i < 20000; ++i) {
    if (i == 3000) gl().SecondaryColor3f(1, 0, 0);
    if (i >= 9000) gl().VertexAttribL4d(3, i, 1, 2, 3);
    gl().Color3f(0, float(i % 2), 1);
    gl().Vertex2f(float(i), 0);
  }
  gl().End();
}

TEST(immediate_mode_out_of_memory, reports_the_error_and_draws_again_afterwards) {
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
    test_context c;
    c.ctx.draw.hook = count_points;
    // The shaders of the first draw are made before anything can fail.
    gl().Begin(GL_POINTS);
    gl().SecondaryColor3f(0, 0, 0);
    gl().VertexAttribL4d(3, 0, 1, 2, 3);
    gl().Color3f(0, 0, 0);
    gl().Vertex2f(0, 0);
    gl().End();
    gl().Flush();
    points_drawn = 0;
    allocations_before_failure = failing;
    give_many_points();
    gl().Flush();
    const bool failed = allocations_before_failure < 0;
    allocations_before_failure = -1;
    EXPECT_EQ(c.take_error(), failed ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
    EXPECT_LE(points_drawn, 20000u);

    points_drawn = 0;
    give_many_points();
    gl().Flush();
    EXPECT_EQ(points_drawn, 20000u);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    if (!failed) break;
  }
}

}  // namespace
}  // namespace brelind
