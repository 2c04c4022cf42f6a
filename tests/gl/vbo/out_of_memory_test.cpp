// Immediate mode when the store cannot grow: GL_OUT_OF_MEMORY, the vertices of the moment lost, and the next
// primitives drawn as usual.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The allocations that may fail, by default those large enough to be vertex stores and only those that report
// failure with a null result; the n-th of them after this is set does.
int allocations_before_failure = -1;
size_t counted_size = 4096;
bool throwing_ones_too = false;

[[maybe_unused]] bool take_failure(size_t size) {
  return size >= counted_size && allocations_before_failure >= 0 && allocations_before_failure-- == 0;
}

}  // namespace
}  // namespace brelind

// The thread sanitiser brings its own, which cannot be replaced.
#if !__has_feature(thread_sanitizer)
#define BRELIND_ALLOCATIONS_CAN_FAIL 1
void* operator new(size_t size) {
  if (brelind::throwing_ones_too && brelind::take_failure(size)) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return brelind::take_failure(size) ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace brelind {
namespace {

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
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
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

constexpr GLsizei window_size = 8;

void set_up_window() {
  bind_drawing_window(window_size);
  gl().Fogfv(GL_FOG_COLOR, std::array{0.0f, 0.0f, 1.0f, 1.0f}.data());
  gl().Fogi(GL_FOG_MODE, GL_LINEAR);
  gl().Fogf(GL_FOG_START, -1);  // all fog at eye depth 0
  gl().Fogf(GL_FOG_END, 0);
}

void draw_triangle() {
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().Begin(GL_TRIANGLES);
  gl().Color3f(1, 0, 0);
  gl().Vertex3f(-1, -1, 0);
  gl().Vertex3f(1, -1, 0);
  gl().Vertex3f(-1, 1, 0);
  gl().End();
  gl().Finish();
}

std::vector<uint32_t> window_pixels() {
  std::vector<uint32_t> pixels(window_size * window_size);
  gl().ReadPixels(0, 0, window_size, window_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<uint32_t> drawn_triangle() {
  draw_triangle();
  return window_pixels();
}

// Fog asks for new shaders, which the driver may fail to make at the first draw that needs them. A failure that is
// not reported must not show.
TEST(draw_out_of_memory, a_shader_that_the_driver_cannot_make_is_reported_and_made_at_the_next_draw) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  std::vector<uint32_t> plain, fogged;
  {
    test_context fresh;
    set_up_window();
    plain = drawn_triangle();
    gl().Enable(GL_FOG);
    fogged = drawn_triangle();
    ASSERT_NE(plain, fogged);
  }
  counted_size = 1;
  throwing_ones_too = true;
  unsigned reported = 0;
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
    test_context c;
    set_up_window();
    EXPECT_EQ(drawn_triangle(), plain);
    gl().Enable(GL_FOG);
    allocations_before_failure = failing;
    draw_triangle();
    const bool failed = allocations_before_failure < 0;
    allocations_before_failure = -1;
    // The driver may drop a draw that runs out of memory, which it cannot report.
    const GLenum error = c.take_error();
    if (error != GL_NO_ERROR) {
      EXPECT_EQ(error, GL_OUT_OF_MEMORY);
      ++reported;
    }

    EXPECT_EQ(drawn_triangle(), fogged);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    if (!failed) break;
  }
  counted_size = 4096;
  throwing_ones_too = false;
  EXPECT_GT(reported, 0u);
}

template <class Operation>
struct null_result;
template <class Handle, class... Arguments>
struct null_result<Handle (*)(Arguments...)> {
  static Handle call(Arguments...) { return nullptr; }
};

// Stands in for one of the driver's creation operations, and fails.
template <auto Member>
struct failing_creation {
  using operation_type = std::remove_reference_t<decltype(std::declval<pipe_context&>().*Member)>;
  static void swap(pipe_context& pipe) { std::swap(pipe.*Member, operation); }
  static inline operation_type operation = null_result<operation_type>::call;
};

TEST(draw_out_of_memory, a_state_object_that_the_driver_cannot_make_is_reported_and_made_at_the_next_draw) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  const struct {
    const char* object;
    void (*swap)(pipe_context&);
    void (*change)();
  } cases[] = {
      {"blend", failing_creation<&pipe_context::create_blend_state>::swap,
       [] {
         gl().Enable(GL_BLEND);
         gl().BlendFunc(GL_ONE, GL_ONE);
       }},
      {"depth, stencil and alpha", failing_creation<&pipe_context::create_depth_stencil_alpha_state>::swap,
       [] {
         GLuint depth = 0;
         gl().GenRenderbuffers(1, &depth);
         gl().BindRenderbuffer(GL_RENDERBUFFER, depth);
         gl().RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, window_size, window_size);
         gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
         gl().Enable(GL_DEPTH_TEST);
         gl().DepthFunc(GL_ALWAYS);
       }},
      {"rasterizer", failing_creation<&pipe_context::create_rasterizer_state>::swap,
       [] { gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
      {"vertex elements", failing_creation<&pipe_context::create_vertex_elements_state>::swap,
       [] { gl().Enable(GL_LIGHTING); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    std::vector<uint32_t> expected;
    {
      test_context fresh;
      set_up_window();
      c.change();
      expected = drawn_triangle();
    }
    test_context context;
    set_up_window();
    drawn_triangle();
    c.change();
    c.swap(context.pipe);
    draw_triangle();
    c.swap(context.pipe);
    EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
    EXPECT_EQ(drawn_triangle(), expected);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  }
}

}  // namespace
}  // namespace brelind
