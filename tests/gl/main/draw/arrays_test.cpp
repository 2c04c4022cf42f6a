#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "gl/main/draw/index_bounds.h"
#include "gl/main/draw/interleaved_layout.h"
#include "gl/main/draw/validation.h"
#include "support/gl/test_context.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

TEST(vertex_format, array_formats_agree_with_their_descriptions) {
  for (GLenum type : {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_HALF_FLOAT,
                      GL_FLOAT, GL_DOUBLE, GL_FIXED})
    for (attrib_kind kind : {attrib_kind::scaled, attrib_kind::normalized, attrib_kind::integer})
      for (int size = 1; size <= 4; ++size) {
        const bool is_integer_type = type <= GL_UNSIGNED_INT;
        if (kind == attrib_kind::integer && !is_integer_type) continue;
        const vertex_format format = make_vertex_format(size, type, kind);
        const format_description& description = pixel_format_description(format.driver_format);
        SCOPED_TRACE(format_name(format.driver_format));
        EXPECT_EQ(description.channel_count, size);
        EXPECT_EQ(description.block_bytes(), format.element_size);
        EXPECT_EQ(description.swizzle[0], FORMAT_SWIZZLE_X);
        EXPECT_EQ(bool(description.first_real().pure_integer), format.integer());
        EXPECT_EQ(bool(description.first_real().normalized), format.normalized() && is_integer_type);
        EXPECT_EQ(description.first_real().type == FORMAT_TYPE_SIGNED, is_integer_type && type % 2 == 0);
      }
  EXPECT_EQ(make_vertex_format(GL_BGRA, GL_INT_2_10_10_10_REV, attrib_kind::normalized).driver_format,
            PIPE_FORMAT_B10G10R10A2_SNORM);
  EXPECT_EQ(make_vertex_format(3, GL_DOUBLE, attrib_kind::doubles).driver_format, PIPE_FORMAT_R64G64B64_UINT);
}

TEST(vertex_arrays, pointer_commands_refuse_bad_formats) {
  const struct {
    gl_api api;
    unsigned version;
    GLint size;
    GLenum type;
    GLboolean normalized;
    GLsizei stride;
    GLenum error;
  } cases[] = {
      {gl_api::compat, 0, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 0, GL_NO_ERROR},
      {gl_api::compat, 0, GL_BGRA, GL_UNSIGNED_BYTE, GL_FALSE, 0, GL_INVALID_OPERATION},
      {gl_api::compat, 0, GL_BGRA, GL_FLOAT, GL_TRUE, 0, GL_INVALID_OPERATION},
      {gl_api::compat, 0, 5, GL_FLOAT, GL_FALSE, 0, GL_INVALID_VALUE},
      {gl_api::compat, 0, 3, GL_INT_2_10_10_10_REV, GL_TRUE, 0, GL_INVALID_OPERATION},
      {gl_api::compat, 0, 4, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, 0, GL_INVALID_OPERATION},
      {gl_api::core, 0, 4, GL_FLOAT, GL_FALSE, 0, GL_INVALID_OPERATION},
      {gl_api::es2, 20, 4, GL_INT, GL_FALSE, 0, GL_INVALID_ENUM},
      {gl_api::es2, 30, 4, GL_FIXED, GL_FALSE, 4096, GL_NO_ERROR},
      {gl_api::es2, 31, 4, GL_FIXED, GL_FALSE, 4096, GL_INVALID_VALUE},
      {gl_api::es2, 32, 4, GL_DOUBLE, GL_FALSE, 0, GL_INVALID_ENUM},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    test_context c(test.api, test.version);
    gl().VertexAttribPointer(1, test.size, test.type, test.normalized, test.stride, nullptr);
    EXPECT_EQ(c.take_error(), test.error);
    EXPECT_EQ(c.ctx.array.current_vao->non_default_state != 0, test.error == GL_NO_ERROR);
  }
}

TEST(vertex_arrays, effective_bindings_keep_every_address) {
  test_context c;
  std::mt19937 random(1);
  const ref<gl_buffer_object> buffers[] = {nullptr, make_ref<gl_buffer_object>(), make_ref<gl_buffer_object>()};
  unsigned merged = 0;
  for (int round = 0; round < 300; ++round) {
    gl_vertex_array_object vao;
    for (unsigned attrib = 0; attrib < VERT_ATTRIB_MAX; ++attrib) {
      const uintptr_t address = 4096 + random() % 2 * 4000 + random() % 12 * 4;
      vao_update_array(c.ctx, vao, buffers[random() % 3].get(), attrib, make_vertex_format(1 + random() % 4, GL_FLOAT),
                       32 << random() % 2, reinterpret_cast<void*>(address));
      vao_set_binding_divisor(c.ctx, vao, attrib, random() % 2);
    }
    vao_enable_arrays(c.ctx, vao, random());
    update_vao_derived_state(c.ctx, vao);
    for (unsigned attrib : set_bits(vao.enabled)) {
      const vao_attrib_record& record = vao.attribs[attrib];
      const vao_binding_record &own = vao.bindings[attrib], &effective = vao.bindings[record.eff_binding_index];
      ASSERT_EQ(effective.eff_offset + record.eff_relative_offset, own.offset);
      ASSERT_TRUE(effective.buffer == own.buffer && effective.stride == own.stride &&
                  effective.instance_divisor == own.instance_divisor);
      ASSERT_LE(record.eff_relative_offset + (own.buffer ? 0 : record.format.element_size),
                own.buffer ? c.ctx.consts.max_vertex_attrib_relative_offset : own.stride);
      merged += record.eff_binding_index != attrib;
    }
  }
  EXPECT_GT(merged, 300u);
}

TEST(vertex_arrays, interleaved_layouts_pack_their_parts) {
  const interleaved_layout small = *get_interleaved_layout(GL_T2F_C4UB_V3F);
  EXPECT_EQ((std::array{small.color_offset, small.vertex_offset, small.default_stride}), (std::array{8, 12, 24}));
  EXPECT_EQ(get_interleaved_layout(GL_T4F_C4F_N3F_V4F)->default_stride, 60);
  EXPECT_FALSE(get_interleaved_layout(GL_V2F - 1));
}

TEST(index_bounds, scans_skip_only_the_restart_index) {
  std::vector<uint16_t> indices(37, 500);
  indices[3] = 0xffff;
  indices[35] = 7;
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, std::nullopt}), (index_bounds{7, 0xffff}));
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, 0xffff}), (index_bounds{7, 500}));
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, 0x10007}), (index_bounds{7, 0xffff}));
  EXPECT_TRUE(scan_index_min_max(indices.data(), {8, 20, 2, 500}).empty());
}

TEST(draw_validation, counts_primitives) {
  const std::array<unsigned, 3> cases[] = {{GL_LINE_LOOP, 1, 0},
                                           {GL_LINE_STRIP, 0, 0},
                                           {GL_TRIANGLE_FAN, 5, 3},
                                           {GL_QUAD_STRIP, 3, 0},
                                           {GL_QUAD_STRIP, 7, 4},
                                           {GL_TRIANGLE_STRIP_ADJACENCY, 5, 0},
                                           {GL_TRIANGLE_STRIP_ADJACENCY, 9, 2}};
  for (const auto [mode, count, primitives] : cases)
    EXPECT_EQ(count_draw_primitives(mode, count, 3), 3 * primitives) << mode;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// glArrayElement reads an element outside its buffer as zeros, however large the product of index and stride.
TEST(array_element, elements_outside_the_buffer_read_as_zeros) {
  test_context c(gl_api::compat);
  const GLfloat vertex[4] = {1, 2, 3, 4};
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof vertex, vertex, GL_STATIC_DRAW);
  constexpr GLsizei stride = 2048;
  gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl().EnableVertexAttribArray(1);
  const auto current = [] {
    std::array<GLfloat, 4> value;
    gl().GetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, value.data());
    return value;
  };
  // 2^21 elements of 2048 bytes lie 2^32 bytes on, which a 32-bit product takes for the first element.
  for (const GLint element : {1, 1 << 21, INT32_MAX}) {
    gl().ArrayElement(0);
    EXPECT_EQ(current(), (std::array<GLfloat, 4>{1, 2, 3, 4}));
    gl().ArrayElement(element);
    EXPECT_EQ(current(), (std::array<GLfloat, 4>{0, 0, 0, 0})) << "element " << element;
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
