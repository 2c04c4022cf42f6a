#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "gl/records/context/dispatch_tables.h"
#include "recording_table.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The allocations that may fail; the n-th of them after this is set does.
int allocations_before_failure = -1;
// The same for the allocations that throw when they fail.
int throwing_allocations_before_failure = -1;
// The points that replay draws, or gives one by one.
size_t points_replayed = 0;

[[maybe_unused]] void* allocate(size_t size) noexcept {
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) return nullptr;
  return std::malloc(size ? size : 1);
}

// Never made to fail. aligned_alloc wants a whole number of alignments.
[[maybe_unused]] void* allocate_aligned(size_t size, std::align_val_t alignment) noexcept {
  const size_t step = size_t(alignment);
  return std::aligned_alloc(step, (std::max<size_t>(size, 1) + step - 1) / step * step);
}

}  // namespace
}  // namespace brelind

// The thread sanitiser brings its own, which cannot be replaced. Every form is defined here, so that the test
// support's allocation watch, which defines them too, is not linked in.
#if !__has_feature(thread_sanitizer)
#define BRELIND_ALLOCATIONS_CAN_FAIL 1
void* operator new(size_t size) {
  if (brelind::throwing_allocations_before_failure >= 0 && brelind::throwing_allocations_before_failure-- == 0)
    throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return brelind::allocate(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

void* operator new(size_t size, std::align_val_t alignment) {
  if (void* block = brelind::allocate_aligned(size, alignment)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return brelind::allocate_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, alignment, tag);
}
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace brelind {
namespace {

void compile_mixed_list() {
  const GLfloat position[4] = {1, 2, 3, 4};
  const GLubyte names[2] = {2, 2};
  const GLubyte pixels[8] = {1, 2, 0, 0, 3, 4};  // rows of four bytes, by the default alignment
  gl().NewList(1, GL_COMPILE);
  gl().Lightfv(GL_LIGHT0, GL_POSITION, position);
  gl().CallLists(2, GL_UNSIGNED_BYTE, names);
  gl().DrawPixels(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
  gl().Begin(GL_POINTS);
  for (int i = 0; i < 300; ++i) gl().Vertex2f(float(i), 0);
  gl().End();
  gl().LoadMatrixf(std::array<GLfloat, 16>{}.data());
  gl().EndList();
}

TEST(out_of_memory, leaves_every_list_whole) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  test_context c;
  // A glNewList that fails leaves the commands to run at once, so none may need a driver.
  gl_dispatch_table& exec = *c.ctx.dispatch.exec;
  exec.DrawPixels = [](GLsizei, GLsizei, GLenum, GLenum, const void*) {};
  exec.Lightfv = [](GLenum, GLenum, const GLfloat*) {};
  exec.LoadMatrixf = [](const GLfloat*) {};
  exec.Begin = [](GLenum) {};
  exec.End = [] {};
  exec.Vertex2f = [](GLfloat, GLfloat) {};
  exec.VertexAttrib2fvNV = [](GLuint, const GLfloat*) { ++points_replayed; };
  c.ctx.draw.hook = [](gl_context&, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                       std::span<const pipe_draw_start_count_bias> ranges) {
    for (const pipe_draw_start_count_bias& range : ranges) points_replayed += range.count;
  };
  install_save_functions(c.ctx);
  gl().NewList(2, GL_COMPILE);
  gl().EndList();
  for (int failure = 0;; ++failure) {
    allocations_before_failure = failure;
    compile_mixed_list();
    const bool failed = allocations_before_failure < 0;
    allocations_before_failure = -1;
    // What needs memory only to be faster gives way without an error.
    const GLenum error = c.take_error();
    EXPECT_TRUE(error == GL_NO_ERROR || (failed && error == GL_OUT_OF_MEMORY)) << failure;
    points_replayed = 0;
    gl().CallList(1);
    if (!error) EXPECT_EQ(points_replayed, 300u) << failure;
    gl().DeleteLists(1, 1);
    if (!failed) {
      // The record, the blocks of the list, and what its nodes own.
      EXPECT_GE(failure, 6);
      break;
    }
  }
}

// The first glNewList of a context makes its compiler. Whichever kind of allocation fails there, the command is
// refused under its own name and no list is being compiled, or it needs none of that kind and starts its list.
TEST(out_of_memory, a_first_new_list_without_memory_compiles_nothing) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  for (int* failing : {&allocations_before_failure, &throwing_allocations_before_failure}) {
    test_context c;
    message_log log;
    *failing = 0;
    gl().NewList(1, GL_COMPILE);
    const bool failed = *failing < 0;
    *failing = -1;
    EXPECT_EQ(c.take_error(), failed ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
    if (failed) EXPECT_TRUE(log.took("glNewList")) << log.last();
    EXPECT_EQ(c.ctx.list.compile, !failed);
    gl().EndList();
    EXPECT_EQ(c.take_error(), failed ? GL_INVALID_OPERATION : GL_NO_ERROR);
    gl().NewList(2, GL_COMPILE);
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(gl().IsList(2));
  }
}

// Copies that cannot be made are reported under the names that the compressed commands have always given them,
// and a glBegin that the vertex store cannot take is kept as a node, inside which another glBegin is refused.
TEST(out_of_memory, copies_and_primitives_report_their_own_texts) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  test_context c;
  message_log log;
  const GLubyte block[8] = {};
  gl().NewList(1, GL_COMPILE);
  allocations_before_failure = 0;
  gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, block);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glCompressedTexSubImage2DARB")) << log.last();
  allocations_before_failure = 0;
  gl().Begin(GL_POINTS);
  allocations_before_failure = -1;
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().Begin(GL_POINTS);
  gl().End();
  gl().EndList();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  log.clear();
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("recursive glBegin")) << log.last();
}

// A vertex list that cannot be compiled is left out, and one whose current values cannot be kept is drawn without
// them; each failure has its own text.
TEST(out_of_memory, vertex_lists_report_what_could_not_be_kept) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  test_context c;
  c.ctx.draw.hook = [](gl_context&, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                       std::span<const pipe_draw_start_count_bias> ranges) {
    for (const pipe_draw_start_count_bias& range : ranges) points_replayed += range.count;
  };
  message_log log;
  const std::set<std::string_view> expected_texts{"IB allocation", "Current value allocation"};
  std::set<std::string_view> texts;
  for (int failure = 0; failure < 40; ++failure) {
    gl().NewList(1, GL_COMPILE);
    gl().Begin(GL_TRIANGLES);
    gl().Color3f(1, 0, 0);
    for (int i = 0; i < 6; ++i) gl().Vertex2f(float(i), float(i % 3));
    gl().End();
    log.clear();
    throwing_allocations_before_failure = failure;
    gl().EndList();
    const bool failed = throwing_allocations_before_failure < 0;
    throwing_allocations_before_failure = -1;
    EXPECT_EQ(c.take_error(), failed ? GL_OUT_OF_MEMORY : GL_NO_ERROR) << failure;
    const auto text =
        std::ranges::find_if(expected_texts, [&](std::string_view t) { return log.first().ends_with(t); });
    points_replayed = 0;
    gl().CallList(1);
    gl().Flush();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << failure;
    if (!failed) {
      EXPECT_EQ(points_replayed, 6u);
      continue;
    }
    ASSERT_NE(text, expected_texts.end()) << log.first();
    texts.insert(*text);
    EXPECT_EQ(points_replayed, *text == "IB allocation" ? 0u : 6u) << *text;
  }
  EXPECT_EQ(texts, expected_texts);
}

// The colours of the vertices that the draws since the last clear drew.
std::vector<std::array<float, 3>> colors_drawn;

void note_colors(gl_context& ctx, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                 std::span<const pipe_draw_start_count_bias> ranges) {
  const gl_vertex_array_object& vao = *ctx.array.draw_vao;
  const vao_attrib_record& color = vao.attribs[VERT_ATTRIB_COLOR0];
  const vao_binding_record& binding = vao.bindings[color.binding_index];
  if (!(vao.enabled & bit(VERT_ATTRIB_COLOR0))) return colors_drawn.push_back({-1, -1, -1});
  const read_buffer vertex_buffer(ctx, binding.buffer ? binding.buffer->resource.get() : nullptr);
  const read_buffer index_buffer(ctx, info.index_size && !info.has_user_indices ? info.index.resource.get() : nullptr);
  const auto* indices = static_cast<const uint32_t*>(info.has_user_indices ? info.index.user : index_buffer.bytes());
  const uint8_t* colors = binding.buffer ? vertex_buffer.bytes() + uintptr_t(color.pointer) : color.pointer;
  for (const pipe_draw_start_count_bias& range : ranges)
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
      const uint32_t vertex = info.index_size ? indices[i] : i;
      std::array<float, 3> rgb;
      std::memcpy(rgb.data(), colors + ptrdiff_t{binding.stride} * vertex, sizeof rgb);
      colors_drawn.push_back(rgb);
    }
}

// A colour whose node could not be kept is still the one that the list made current, which vertices stored before
// the list gives them a colour of their own take, as they would had the node been made.
TEST(out_of_memory, a_lost_attribute_node_still_sets_what_the_list_made_current) {
#ifndef BRELIND_ALLOCATIONS_CAN_FAIL
  GTEST_SKIP() << "allocations cannot be made to fail";
#endif
  test_context c;
  c.ctx.draw.hook = note_colors;
  gl().NewList(1, GL_COMPILE);
  // Normals until the list's block is full, and then the colour, which needs a block that cannot be had.
  GLenum error = GL_NO_ERROR;
  for (int i = 0; i < 10000 && !error; ++i) {
    allocations_before_failure = 0;
    gl().Normal3f(0, 0, 1);
    allocations_before_failure = -1;
    error = c.take_error();
  }
  ASSERT_EQ(error, GL_OUT_OF_MEMORY);
  allocations_before_failure = 0;
  gl().Color3f(1, 0, 0);
  allocations_before_failure = -1;
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  gl().Begin(GL_POINTS);
  gl().Vertex2f(0, 0);
  gl().Color3f(0, 1, 0);
  gl().Vertex2f(1, 0);
  gl().End();
  gl().EndList();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);

  gl().Color3f(0, 0, 1);
  colors_drawn.clear();
  gl().CallList(1);
  gl().Flush();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(colors_drawn, (std::vector<std::array<float, 3>>{{1, 0, 0}, {0, 1, 0}}));
}

}  // namespace
}  // namespace brelind
