/*
 * Checks how vertex arrays are described, bound, merged and read, and how index ranges and
 * primitive counts are worked out. The OpenGL tests first create a `test_context`, issue commands
 * through `gl()`, and then compare the pending error and the context's vertex array object with
 * what is expected. Tests of effective bindings go below the API: they fill a vertex array object
 * directly, enable its arrays and only then derive the merged state. The glArrayElement tests look
 * at results further on, through feedback, current attribute values or a hook that receives the
 * draws.
 */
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

// Builds a format for each legal mix of component type, kind and size, then compares it with the
// independent description of the driver format it chose. A wrong entry in the mapping shows up as
// a mismatch in channel count, byte size, order, signedness or conversion.
TEST(vertex_format, array_formats_agree_with_their_descriptions) {
  for (GLenum type : {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_HALF_FLOAT,
                      GL_FLOAT, GL_DOUBLE, GL_FIXED})
    for (attrib_kind kind : {attrib_kind::scaled, attrib_kind::normalized, attrib_kind::integer})
      for (int size = 1; size <= 4; ++size) {
        // The enum values of the integer types run from GL_BYTE (0x1400) to GL_UNSIGNED_INT
        // (0x1405), below GL_FLOAT, so one comparison separates them from the floating and fixed
        // types.
        const bool is_integer_type = type <= GL_UNSIGNED_INT;
        // Integer attributes keep their values unconverted, which has no meaning for float, double
        // or fixed components.
        if (kind == attrib_kind::integer && !is_integer_type) continue;
        const vertex_format format = make_vertex_format(size, type, kind);
        const format_description& description = pixel_format_description(format.driver_format);
        SCOPED_TRACE(format_name(format.driver_format));
        EXPECT_EQ(description.channel_count, size);
        EXPECT_EQ(description.block_bytes(), format.element_size);
        // Plain arrays store red first. Only the BGRA formats, checked after the loops, reorder
        // the channels.
        EXPECT_EQ(description.swizzle[0], FORMAT_SWIZZLE_X);
        EXPECT_EQ(bool(description.first_real().pure_integer), format.integer());
        // The normalized kind is also asked for with float and fixed types. The GL-side format
        // remembers the request, but the driver format has nothing to normalize there.
        EXPECT_EQ(bool(description.first_real().normalized), format.normalized() && is_integer_type);
        // Among the integer types the signed ones have even enum values: GL_BYTE is 0x1400 and
        // GL_UNSIGNED_BYTE 0x1401. GL_FLOAT (0x1406) is even too, so the integer test has to come
        // with the parity test.
        EXPECT_EQ(description.first_real().type == FORMAT_TYPE_SIGNED, is_integer_type && type % 2 == 0);
      }
  // GL_BGRA is passed in place of a size and stands for four components with blue first.
  EXPECT_EQ(make_vertex_format(GL_BGRA, GL_INT_2_10_10_10_REV, attrib_kind::normalized).driver_format,
            PIPE_FORMAT_B10G10R10A2_SNORM);
  // Attributes of the doubles kind reach the driver as raw 64-bit unsigned channels, so no
  // conversion to single precision can happen during the fetch.
  EXPECT_EQ(make_vertex_format(3, GL_DOUBLE, attrib_kind::doubles).driver_format, PIPE_FORMAT_R64G64B64_UINT);
}

TEST(vertex_arrays, pointer_commands_refuse_bad_formats) {
  // The rows vary one condition at a time. BGRA needs normalized data and an unsigned byte or
  // packed type, 2_10_10_10 needs four components or BGRA, and 10F_11F_11F needs three. The core
  // row has a legal format but fails because no vertex array object is bound. A stride of 4096
  // passes in OpenGL ES 3.0 and fails in 3.1, where a maximum stride applies.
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
    // The distance from the start of the table is the row number, which identifies a failing case.
    SCOPED_TRACE(&test - cases);
    test_context c(test.api, test.version);
    gl().VertexAttribPointer(1, test.size, test.type, test.normalized, test.stride, nullptr);
    EXPECT_EQ(c.take_error(), test.error);
    // A refused command must leave the array object untouched. Each row has a fresh context, so
    // any non-default state can only come from this one call.
    EXPECT_EQ(c.ctx.array.current_vao->non_default_state != 0, test.error == GL_NO_ERROR);
  }

  // Half floats are an extension of OpenGL ES 2.0.
  for (const bool half_floats : {true, false}) {
    test_context c(gl_api::es2, 20);
    c.ctx.extensions[gl_extension::OES_vertex_half_float] = half_floats;
    // GL_HALF_FLOAT_OES has a different value from desktop GL_HALF_FLOAT, so it needs its own
    // acceptance path, open only while the extension is on.
    gl().VertexAttribPointer(1, 4, GL_HALF_FLOAT_OES, GL_FALSE, 0, nullptr);
    EXPECT_EQ(c.take_error(), half_floats ? GL_NO_ERROR : GL_INVALID_ENUM);
  }
}

// OpenGL ES 1.1 has its own table of array formats: fixed point everywhere, bytes and shorts for positions, normals
// and texture coordinates, four unsigned bytes for colours; none of the desktop packings or BGRA.
TEST(vertex_arrays, opengl_es_1_pointers_take_the_formats_of_its_table) {
  enum command { vertex, normal, color, texcoord };
  const struct {
    command call;
    GLint size;
    GLenum type;
    // Each row runs in both APIs, so it carries one expected error for OpenGL ES 1.1 and one for
    // the compatibility profile.
    GLenum es1_error, compat_error;
  } cases[] = {
      {vertex, 2, GL_BYTE, GL_NO_ERROR, GL_INVALID_ENUM},
      {vertex, 3, GL_FIXED, GL_NO_ERROR, GL_INVALID_ENUM},
      {vertex, 4, GL_INT_2_10_10_10_REV, GL_INVALID_ENUM, GL_NO_ERROR},
      {vertex, 3, GL_INT, GL_INVALID_ENUM, GL_NO_ERROR},
      {normal, 3, GL_FIXED, GL_NO_ERROR, GL_INVALID_ENUM},
      {normal, 3, GL_SHORT, GL_NO_ERROR, GL_NO_ERROR},
      {color, 4, GL_UNSIGNED_BYTE, GL_NO_ERROR, GL_NO_ERROR},
      {color, 4, GL_FIXED, GL_NO_ERROR, GL_INVALID_ENUM},
      {color, 3, GL_UNSIGNED_BYTE, GL_INVALID_VALUE, GL_NO_ERROR},
      {color, GL_BGRA, GL_UNSIGNED_BYTE, GL_INVALID_VALUE, GL_NO_ERROR},
      {color, 4, GL_SHORT, GL_INVALID_ENUM, GL_NO_ERROR},
      {color, 4, GL_BYTE, GL_INVALID_ENUM, GL_NO_ERROR},
      {texcoord, 2, GL_BYTE, GL_NO_ERROR, GL_INVALID_ENUM},
      {texcoord, 1, GL_FLOAT, GL_INVALID_VALUE, GL_NO_ERROR},
  };
  for (const gl_api api : {gl_api::es1, gl_api::compat}) {
    test_context c(api);
    // Both contexts get these extensions. The compatibility rows need them to succeed, and in
    // OpenGL ES 1.1 the refusals then come from its format table and not from a disabled
    // extension.
    c.ctx.extensions[gl_extension::EXT_vertex_array_bgra] = true;
    c.ctx.extensions[gl_extension::ARB_vertex_type_2_10_10_10_rev] = true;
    for (const auto& test : cases) {
      SCOPED_TRACE(testing::Message() << int(api) << " " << &test - cases);
      switch (test.call) {
        case vertex: gl().VertexPointer(test.size, test.type, 0, nullptr); break;
        // glNormalPointer takes no size, as normals have three components by definition; the 3 in
        // the table is not passed on.
        case normal: gl().NormalPointer(test.type, 0, nullptr); break;
        case color: gl().ColorPointer(test.size, test.type, 0, nullptr); break;
        case texcoord: gl().TexCoordPointer(test.size, test.type, 0, nullptr); break;
      }
      // OpenGL holds an error until it is read. The context is shared by all rows, so reading it
      // here also keeps one row's error out of the next.
      EXPECT_EQ(c.take_error(), api == gl_api::es1 ? test.es1_error : test.compat_error);
    }
  }
}

// Every slot starts with the size and type that immediate mode gives it, and each binding strides one element.
TEST(vertex_arrays, a_new_object_starts_from_the_template) {
  test_context c(gl_api::compat);
  GLuint name;
  gl().GenVertexArrays(1, &name);
  gl().BindVertexArray(name);
  // A reference to the bound object, which stays the current one for the rest of the test.
  const gl_vertex_array_object& vao = *c.ctx.array.current_vao;
  EXPECT_EQ(vao.enabled, 0u);
  const struct {
    unsigned attrib;
    uint8_t size;
    GLenum type;
    GLsizei stride;
  } slots[] = {{VERT_ATTRIB_POS, 4, GL_FLOAT, 16},
               {VERT_ATTRIB_NORMAL, 3, GL_FLOAT, 12},
               {VERT_ATTRIB_COLOR1, 3, GL_FLOAT, 12},
               {VERT_ATTRIB_FOG, 1, GL_FLOAT, 4},
               {VERT_ATTRIB_COLOR_INDEX, 1, GL_FLOAT, 4},
               {VERT_ATTRIB_POINT_SIZE, 1, GL_FLOAT, 4},
               {VERT_ATTRIB_EDGEFLAG, 1, GL_UNSIGNED_BYTE, 1},
               {VERT_ATTRIB_GENERIC0 + 5, 4, GL_FLOAT, 16}};
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.attrib);
    EXPECT_EQ(vao.attribs[slot.attrib].format.size, slot.size);
    EXPECT_EQ(vao.attribs[slot.attrib].format.type, slot.type);
    // Each attribute starts out reading the binding with its own slot number. Later commands may
    // point several attributes at one binding.
    EXPECT_EQ(vao.attribs[slot.attrib].binding_index, slot.attrib);
    // The initial stride is the size of one tightly packed element: three floats give 12 bytes,
    // and the edge flag's single byte gives 1.
    EXPECT_EQ(vao.bindings[slot.attrib].stride, slot.stride);
  }
}

// A pointer command keeps the stride it was given, and its binding steps by whole elements when that is 0.
TEST(vertex_arrays, pointer_commands_set_the_attribute_and_its_binding) {
  test_context c(gl_api::compat);
  const gl_vertex_array_object& vao = *c.ctx.array.current_vao;
  static const uint8_t memory[64] = {};
  gl().VertexPointer(3, GL_FLOAT, 0, memory);
  // The attribute keeps the 0 that the application passed, while the binding holds the resolved
  // step of 3 floats × 4 bytes = 12.
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_POS].stride, 0);
  EXPECT_EQ(vao.bindings[VERT_ATTRIB_POS].stride, 12);
  gl().ColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 0, memory);
  // This refers to the live record, so the checks after glInterleavedArrays see the new format
  // through the same name.
  const vertex_format& color = vao.attribs[VERT_ATTRIB_COLOR0].format;
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(color.size, 4);
  EXPECT_TRUE(color.bgra);
  EXPECT_EQ(color.driver_format, PIPE_FORMAT_B8G8R8A8_UNORM);

  // GL_C4UB_V2F has neither normals nor edge flags. Turning both arrays on first shows that
  // glInterleavedArrays disables what its layout lacks, not merely enables what it has.
  gl().EnableClientState(GL_NORMAL_ARRAY);
  gl().EnableClientState(GL_EDGE_FLAG_ARRAY);
  gl().InterleavedArrays(GL_C4UB_V2F, 0, memory);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(vao.enabled, vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_COLOR0));
  EXPECT_EQ(color.type, GL_UNSIGNED_BYTE);
  EXPECT_FALSE(color.bgra);
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_COLOR0].pointer, memory);
  // Four colour bytes come first and two floats follow, so the position starts at byte 4 and a
  // vertex takes 4 + 8 = 12 bytes. A stride argument of 0 is replaced by that packed size for both
  // arrays.
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_COLOR0].stride, 12);
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_POS].pointer, memory + 4);
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_POS].format.size, 2);
}

// In the compatibility profile generic attribute 0 and the position are one input, fed by generic 0 when both are on.
TEST(vertex_arrays, generic_zero_takes_over_the_position_only_in_compatibility) {
  for (const gl_api api : {gl_api::compat, gl_api::core}) {
    SCOPED_TRACE(int(api));
    test_context c(api);
    GLuint name;
    gl().GenVertexArrays(1, &name);
    gl().BindVertexArray(name);
    gl_vertex_array_object& vao = *c.ctx.array.current_vao;
    const bool compat = api == gl_api::compat;
    // Enabled directly on the object, because the core profile has no client state command for the
    // position array.
    vao_enable_arrays(c.ctx, vao, vert_bit(VERT_ATTRIB_POS));
    EXPECT_EQ(vao.map_mode, compat ? ATTRIB_MAP_POSITION : ATTRIB_MAP_IDENTITY);
    gl().EnableVertexAttribArray(0);
    EXPECT_EQ(vao.map_mode, compat ? ATTRIB_MAP_GENERIC0 : ATTRIB_MAP_IDENTITY);
    // Turning generic 0 off must hand the input back to the position array, which stayed enabled
    // all along.
    gl().DisableVertexAttribArray(0);
    EXPECT_EQ(vao.map_mode, compat ? ATTRIB_MAP_POSITION : ATTRIB_MAP_IDENTITY);
    // With the position mapping, one enabled array feeds both inputs, so its bit appears in both
    // places. The identity mapping leaves the enabled mask as it is.
    EXPECT_EQ(vao.enabled_with_map_mode,
              compat ? vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_GENERIC0) : vert_bit(VERT_ATTRIB_POS));
  }
}

TEST(vertex_arrays, binding_commands_move_attributes_and_reset_whole_lists) {
  test_context c(gl_api::compat);
  GLuint name, buffer;
  gl().GenVertexArrays(1, &name);
  gl().BindVertexArray(name);
  // glCreateBuffers makes the object at once. A name from glGenBuffers has no object until it is
  // first bound, and glBindVertexBuffers refuses names without one.
  gl().CreateBuffers(1, &buffer);
  const gl_vertex_array_object& vao = *c.ctx.array.current_vao;
  // The API counts generic attributes from 0, but the object's tables hold the conventional slots
  // too, so generic 3 is found at an offset.
  const unsigned generic3 = VERT_ATTRIB_GENERIC0 + 3;

  // glVertexAttribDivisor gives the attribute back its own binding before setting that binding's divisor.
  gl().VertexAttribBinding(3, 0);
  EXPECT_EQ(vao.attribs[generic3].binding_index, VERT_ATTRIB_GENERIC0);
  gl().VertexAttribDivisor(3, 2);
  EXPECT_EQ(vao.attribs[generic3].binding_index, generic3);
  EXPECT_EQ(vao.bindings[generic3].instance_divisor, 2u);
  // Had the divisor been set before the attribute moved back, it would have landed on binding 0
  // and affected every attribute reading from it.
  EXPECT_EQ(vao.bindings[VERT_ATTRIB_GENERIC0].instance_divisor, 0u);

  // Without a list of names, the bindings lose their buffers and get offset 0 and stride 16.
  const GLuint buffers[2] = {buffer, buffer};
  const GLintptr offsets[2] = {4, 8};
  const GLsizei strides[2] = {20, 24};
  gl().BindVertexBuffers(0, 2, buffers, offsets, strides);
  // Confirms that the first call took effect, so the reset checked below is a real change.
  EXPECT_EQ(vao.bindings[VERT_ATTRIB_GENERIC0 + 1].stride, 24);
  // With a null list of names the offsets and strides are ignored, even though valid arrays are
  // passed here.
  gl().BindVertexBuffers(0, 2, nullptr, offsets, strides);
  for (const unsigned binding : {VERT_ATTRIB_GENERIC0 + 0, VERT_ATTRIB_GENERIC0 + 1}) {
    EXPECT_FALSE(vao.bindings[binding].buffer);
    EXPECT_EQ(vao.bindings[binding].offset, 0);
    EXPECT_EQ(vao.bindings[binding].stride, 16);
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(vertex_arrays, queries_read_back_what_was_set) {
  test_context c(gl_api::compat);
  GLuint name, buffer;
  gl().GenVertexArrays(1, &name);
  gl().BindVertexArray(name);
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  GLint value = 0;
  gl().VertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
  gl().GetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
  // The stored size is 4 with a separate BGRA flag, so the query has to turn that pair back into
  // the GL_BGRA given by the application.
  EXPECT_EQ(value, GL_BGRA);
  gl().VertexAttribBinding(2, 5);
  gl().GetVertexAttribiv(2, GL_VERTEX_ATTRIB_BINDING, &value);
  // The binding is reported in the API's generic numbering, 5, and not as the internal slot
  // number.
  EXPECT_EQ(value, 5);

  gl().VertexAttrib4f(3, 1.5f, 2, -3.75f, 1);
  std::array<GLfloat, 4> floats{};
  std::array<GLint, 4> ints{};
  gl().GetVertexAttribfv(3, GL_CURRENT_VERTEX_ATTRIB, floats.data());
  gl().GetVertexAttribiv(3, GL_CURRENT_VERTEX_ATTRIB, ints.data());
  EXPECT_EQ(floats, (std::array<GLfloat, 4>{1.5f, 2, -3.75f, 1}));
  // The integer query drops the fraction toward zero: 1.5 gives 1 and -3.75 gives -3, not -4.
  EXPECT_EQ(ints, (std::array<GLint, 4>{1, 2, -3, 1}));

  // The conventional arrays' buffer queries read the binding of the slot's own number, wherever the slot reads.
  gl().VertexPointer(3, GL_FLOAT, 0, nullptr);
  // Generic binding 7 has no buffer. A query that followed the attribute to its new binding would
  // return 0, where the position slot's own binding still holds the buffer.
  vao_set_attrib_binding(c.ctx, *c.ctx.array.current_vao, VERT_ATTRIB_POS, VERT_ATTRIB_GENERIC0 + 7);
  gl().GetVertexArrayIntegervEXT(name, GL_VERTEX_ARRAY_BUFFER_BINDING, &value);
  EXPECT_EQ(GLuint(value), buffer);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Arrays are fetched through one binding when their starts lie within the relative-offset limit of each other in one
// buffer, or when their elements fit into one stride of client memory.
TEST(vertex_arrays, effective_bindings_merge_arrays_within_reach) {
  test_context c(gl_api::compat);
  // Fixes the limit so that the table's offset 12 is within reach and 4096 is not.
  c.ctx.consts.max_vertex_attrib_relative_offset = 2047;
  const ref<gl_buffer_object> buffer = make_ref<gl_buffer_object>();
  alignas(16) static const uint8_t memory[64] = {};
  // Starting 16 bytes into the block leaves room for the case whose second array begins 8 bytes
  // before the first.
  const GLintptr base = GLintptr(memory + 16);
  struct array {
    gl_buffer_object* buffer;
    GLintptr start;  // an offset in the buffer, or an address
    GLint size;
    GLenum type;
    GLsizei stride;
    GLuint divisor;
  };
  // In client memory the whole element must fit in the stride. Four colour bytes at 12 end at 16,
  // which fits a stride of 16 but not one of 12. In the last case the group starts at the second
  // array, so the first one's three floats lie at 8 and end at 20, within 24. Arrays with
  // different strides or divisors stay apart even at the same offset.
  const struct {
    const char* what;
    array first, second;
    bool merged;
    // The lowest start in the first array's group, which becomes the effective offset of its
    // binding.
    GLintptr group_start;
  } cases[] = {
      {"offsets 0 and 12", {buffer.get(), 0, 3, GL_FLOAT, 32, 0}, {buffer.get(), 12, 3, GL_FLOAT, 32, 0}, true, 0},
      {"offsets 0 and 4096", {buffer.get(), 0, 3, GL_FLOAT, 32, 0}, {buffer.get(), 4096, 3, GL_FLOAT, 32, 0}, false, 0},
      {"other stride", {buffer.get(), 0, 3, GL_FLOAT, 32, 0}, {buffer.get(), 0, 3, GL_FLOAT, 16, 0}, false, 0},
      {"other divisor", {buffer.get(), 0, 3, GL_FLOAT, 32, 0}, {buffer.get(), 0, 3, GL_FLOAT, 32, 1}, false, 0},
      {"interleaved",
       {nullptr, base, 3, GL_FLOAT, 16, 0},
       {nullptr, base + 12, 4, GL_UNSIGNED_BYTE, 16, 0},
       true,
       base},
      {"past the stride",
       {nullptr, base, 3, GL_FLOAT, 12, 0},
       {nullptr, base + 12, 4, GL_UNSIGNED_BYTE, 12, 0},
       false,
       base},
      {"below the first", {nullptr, base, 3, GL_FLOAT, 24, 0}, {nullptr, base - 8, 2, GL_FLOAT, 24, 0}, true, base - 8},
  };
  const unsigned first = VERT_ATTRIB_GENERIC0, second = VERT_ATTRIB_GENERIC0 + 1;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    gl_vertex_array_object vao;
    for (const auto& [attrib, spec] : {std::pair(first, test.first), std::pair(second, test.second)}) {
      vao_update_array(c.ctx, vao, spec.buffer, attrib, make_vertex_format(spec.size, spec.type), spec.stride,
                       reinterpret_cast<const void*>(spec.start));
      vao_set_binding_divisor(c.ctx, vao, attrib, spec.divisor);
    }
    // Derived state is worked out last, from the enabled arrays and their final bindings; changes
    // made after the update would not be reflected in it.
    vao_enable_arrays(c.ctx, vao, vert_bit(first) | vert_bit(second));
    update_vao_derived_state(c.ctx, vao);
    EXPECT_EQ(vao.attribs[first].eff_binding_index, first);
    // A merged group uses the binding of its lowest slot, even when the higher slot has the lower
    // start. Separate arrays keep their own.
    EXPECT_EQ(vao.attribs[second].eff_binding_index, test.merged ? first : second);
    EXPECT_EQ(vao.bindings[first].eff_offset, test.group_start);
    // For offsets 0 and 12 the second array's relative offset is 12. For the array below the first
    // it is 0, since the group starts there.
    if (test.merged) EXPECT_EQ(vao.attribs[second].eff_relative_offset, vao.bindings[second].offset - test.group_start);
  }
}

// Random layouts check the rules that must hold for any merge: each array reads the same address
// as before, with the same buffer, stride and divisor, and stays within the permitted reach.
TEST(vertex_arrays, effective_bindings_keep_every_address) {
  test_context c;
  // The constant seed lets a failing round be repeated.
  std::mt19937 random(1);
  const ref<gl_buffer_object> buffers[] = {nullptr, make_ref<gl_buffer_object>(), make_ref<gl_buffer_object>()};
  unsigned merged = 0;
  for (int round = 0; round < 300; ++round) {
    gl_vertex_array_object vao;
    for (unsigned attrib = 0; attrib < VERT_ATTRIB_MAX; ++attrib) {
      // Starts fall into two clusters 4000 bytes apart, each spread over 0 to 44 bytes in steps of
      // 4. This gives both close neighbours and distant ones.
      const uintptr_t address = 4096 + random() % 2 * 4000 + random() % 12 * 4;
      // With strides of 32 or 64 and elements of up to 16 bytes, a client array at relative offset
      // 44 can end at 60. That fits the larger stride but not the smaller.
      vao_update_array(c.ctx, vao, buffers[random() % 3].get(), attrib, make_vertex_format(1 + random() % 4, GL_FLOAT),
                       32 << random() % 2, reinterpret_cast<void*>(address));
      vao_set_binding_divisor(c.ctx, vao, attrib, random() % 2);
    }
    vao_enable_arrays(c.ctx, vao, random());
    update_vao_derived_state(c.ctx, vao);
    for (unsigned attrib : set_bits(vao.enabled)) {
      const vao_attrib_record& record = vao.attribs[attrib];
      const vao_binding_record &own = vao.bindings[attrib], &effective = vao.bindings[record.eff_binding_index];
      // No attribute is moved to another binding in this test, so the binding with its own number
      // still holds the original start to compare with.
      ASSERT_EQ(effective.eff_offset + record.eff_relative_offset, own.offset);
      ASSERT_TRUE(effective.buffer == own.buffer && effective.stride == own.stride &&
                  effective.instance_divisor == own.instance_divisor);
      // The two kinds of memory have different limits. In a buffer only the relative offset
      // counts; in client memory the end of the element must also lie within the stride.
      ASSERT_LE(record.eff_relative_offset + (own.buffer ? 0 : record.format.element_size),
                own.buffer ? c.ctx.consts.max_vertex_attrib_relative_offset : own.stride);
      merged += record.eff_binding_index != attrib;
    }
  }
  // Code that never merged anything would pass all the checks above, so the test also asks for
  // more than one merged array per round on average.
  EXPECT_GT(merged, 300u);
}

TEST(vertex_arrays, interleaved_layouts_pack_their_parts) {
  const interleaved_layout small = *get_interleaved_layout(GL_T2F_C4UB_V3F);
  // Two texture coordinate floats fill bytes 0 to 7, the colour takes 8 to 11, and three position
  // floats run from 12 to 24.
  EXPECT_EQ((std::array{small.color_offset, small.vertex_offset, small.default_stride}), (std::array{8, 12, 24}));
  // 4 + 4 + 3 + 4 = 15 floats, or 60 bytes.
  EXPECT_EQ(get_interleaved_layout(GL_T4F_C4F_N3F_V4F)->default_stride, 60);
  // GL_V2F is the lowest of the interleaved format enums, so the value just below it must yield no
  // layout.
  EXPECT_FALSE(get_interleaved_layout(GL_V2F - 1));
}

TEST(index_bounds, scans_skip_only_the_restart_index) {
  std::vector<uint16_t> indices(37, 500);
  indices[3] = 0xffff;
  // The minimum sits at position 35 of 37, so a scan that works in blocks must also cover the
  // leftover indices at the end.
  indices[35] = 7;
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, std::nullopt}), (index_bounds{7, 0xffff}));
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, 0xffff}), (index_bounds{7, 500}));
  // The restart index is wider than the 16-bit indices and can match none of them. Cut down to 16
  // bits it would become 7 and wrongly remove the minimum.
  EXPECT_EQ(scan_index_min_max(indices.data(), {0, 37, 2, 0x10007}), (index_bounds{7, 0xffff}));
  // This range leaves out positions 3 and 35, so every index in it equals the restart index and
  // the bounds come back empty.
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
  // The third argument multiplies the count, as instances do. Incomplete primitives are dropped
  // and quads count as two triangles: seven quad strip vertices make two whole quads, so 4. Nine
  // vertices of a triangle strip with adjacency make (9 - 4) / 2 = 2, rounded down.
  for (const auto [mode, count, primitives] : cases)
    EXPECT_EQ(count_draw_primitives(mode, count, 3), 3 * primitives) << mode;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// glArrayElement sends every enabled array but the vertex first, then the vertex: from generic attribute 0 when that is
// enabled, else from the position. Feedback shows which vertex came.
TEST(array_element, the_vertex_comes_last_from_generic_zero_before_the_position) {
  test_context c(gl_api::compat);
  const GLfloat positions[2][2] = {{0, 0}, {0.5f, 0.5f}};
  const GLfloat generic0[2][2] = {{-0.5f, -0.5f}, {0.25f, 0.25f}};
  const GLbyte normals[2][3] = {{-128, 127, 0}, {0, 0, 127}};
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, generic0);
  gl().NormalPointer(GL_BYTE, 0, normals);
  gl().Enable(GL_PRIMITIVE_RESTART);
  gl().PrimitiveRestartIndex(7);
  const struct {
    const char* what;
    bool position, generic, normal;
    std::vector<GLint> elements;
    // The expected values follow from a 64 × 48 viewport: x = (x + 1) × 32 and y = (y + 1) × 24,
    // so (0.5, 0.5) lands at (48, 36). With only normals enabled no vertex is sent and the list is
    // empty.
    std::vector<GLfloat> points;  // window coordinates
  } cases[] = {
      {"position", true, false, false, {0, 1}, {32, 24, 48, 36}},
      {"generic 0 first", true, true, false, {0, 1}, {16, 12, 40, 30}},
      {"normals alone", false, false, true, {1, 0}, {}},
      {"restart only restarts", true, false, false, {0, 7, 1}, {32, 24, 48, 36}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto enable = [](GLenum array, bool on) {
      on ? gl().EnableClientState(array) : gl().DisableClientState(array);
    };
    // The context carries over from row to row, so each one sets all three arrays explicitly, on
    // or off.
    enable(GL_VERTEX_ARRAY, test.position);
    enable(GL_NORMAL_ARRAY, test.normal);
    test.generic ? gl().EnableVertexAttribArray(0) : gl().DisableVertexAttribArray(0);
    std::vector<GLfloat> feedback(16, -1);
    // OpenGL requires the feedback buffer to be set before feedback mode is entered.
    gl().FeedbackBuffer(GLsizei(feedback.size()), GL_2D, feedback.data());
    gl().RenderMode(GL_FEEDBACK);
    gl().Begin(GL_POINTS);
    for (GLint element : test.elements) gl().ArrayElement(element);
    gl().End();
    // Leaving feedback mode returns the number of values written, which tells how much of the -1
    // filled buffer is valid.
    const GLint count = gl().RenderMode(GL_RENDER);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    std::vector<GLfloat> points;
    // A point in GL_2D feedback takes three values: the token, then x and y.
    for (GLint i = 0; i + 2 < count; i += 3) {
      EXPECT_EQ(feedback[i], GLfloat(GL_POINT_TOKEN));
      points.insert(points.end(), {feedback[i + 1], feedback[i + 2]});
    }
    EXPECT_EQ(points, test.points);
  }
  // Normalized signed bytes span [-1, 1].
  std::array<GLfloat, 4> normal{};
  // The row with normals sent element 0 last and the row after it has normals off, so {-128, 127,
  // 0} is still current. Both OpenGL conversion rules, c / 127 clamped and (2c + 1) / 255, take
  // -128 to -1 and 127 to 1.
  gl().GetFloatv(GL_CURRENT_NORMAL, normal.data());
  EXPECT_EQ(normal[0], -1.0f);
  EXPECT_EQ(normal[1], 1.0f);
}

// An application's own mapping of a buffer stays as it is around glArrayElement's internal one.
TEST(array_element, a_buffer_mapped_by_the_application_stays_mapped) {
  test_context c(gl_api::compat);
  const GLfloat normal[3] = {0.25f, 0.5f, 0.75f};
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof normal, normal, GL_STATIC_DRAW);
  // With a buffer bound to GL_ARRAY_BUFFER the null pointer means offset 0 in that buffer.
  gl().NormalPointer(GL_FLOAT, 0, nullptr);
  gl().EnableClientState(GL_NORMAL_ARRAY);
  const void* mapped = gl().MapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY);
  // Outside glBegin and glEnd, with only the normal array enabled, this just updates the current
  // normal, which can then be read back.
  gl().ArrayElement(0);
  std::array<GLfloat, 4> current{};
  gl().GetFloatv(GL_CURRENT_NORMAL, current.data());
  EXPECT_EQ(current[1], 0.5f);
  const gl_buffer_object& object = *c.ctx.array.array_buffer;
  EXPECT_FALSE(object.is_mapped(MAP_INTERNAL));
  // The application's pointer must be unchanged, not merely some mapping still present.
  EXPECT_EQ(object.mappings[MAP_USER].pointer, mapped);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// glArrayElement reads an element outside its buffer as zeros, however large the product of index and stride.
TEST(array_element, elements_outside_the_buffer_read_as_zeros) {
  test_context c(gl_api::compat);
  const GLfloat vertex[4] = {1, 2, 3, 4};
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof vertex, vertex, GL_STATIC_DRAW);
  // The buffer holds 16 bytes, so element 0 fits exactly and element 1 already starts far beyond
  // its end.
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
    // Reading element 0 first makes the current value nonzero, so the zeros checked next must come
    // from the call under test and not from the previous round.
    gl().ArrayElement(0);
    EXPECT_EQ(current(), (std::array<GLfloat, 4>{1, 2, 3, 4}));
    gl().ArrayElement(element);
    // The fourth component is 0 as well, not the 1 that OpenGL fills in for arrays with fewer
    // components.
    EXPECT_EQ(current(), (std::array<GLfloat, 4>{0, 0, 0, 0})) << "element " << element;
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The restart index given to glArrayElement ends the primitive and begins another of the same mode.
TEST(array_element, the_restart_index_begins_a_new_primitive) {
  test_context c(gl_api::compat);
  // The hook captures nothing, so it needs a static list. The list outlives the test body and is
  // emptied first in case the test runs more than once in a process.
  static std::vector<unsigned> counts;
  counts.clear();
  c.ctx.draw.hook = [](gl_context&, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                       std::span<const pipe_draw_start_count_bias> ranges) {
    // The part after the restart must keep the mode given to glBegin.
    EXPECT_EQ(info.mode, unsigned(GL_LINE_STRIP));
    for (const pipe_draw_start_count_bias& range : ranges) counts.push_back(range.count);
  };
  const GLfloat vertices[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}, {3, 3}};
  gl().VertexPointer(2, GL_FLOAT, 0, vertices);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().Enable(GL_PRIMITIVE_RESTART);
  gl().PrimitiveRestartIndex(5);
  gl().Begin(GL_LINE_STRIP);
  // Element 5 exists in the array but is taken as the restart, so the strip splits into 0, 1, 2
  // and 3, 4, 1. Sent as an ordinary vertex it would give one strip of seven.
  for (GLint element : {0, 1, 2, 5, 3, 4, 1}) gl().ArrayElement(element);
  gl().End();
  // Vertices may still be gathered after glEnd. Flushing sends them to the hook before the counts
  // are compared.
  gl().Flush();
  EXPECT_EQ(counts, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
