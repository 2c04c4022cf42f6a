// The pixel maps: what they keep of the values given, what the integer queries give back, and the errors of the
// commands, with their texts.

#include <gtest/gtest.h>

#include <cmath>

#include "gl/pixels/transfer_operations.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(pixel_map, values_are_kept_and_given_back_by_the_kind_of_map) {
  test_context c(gl_api::compat);
  const GLfloat colours[] = {-0.5f, 0.5f, 2.0f, std::nanf("")};
  // Colours are clamped to 0..1 as they are stored, and a NaN becomes 0. The queries below all
  // start from these clamped values.
  gl().PixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, colours);
  GLfloat kept[4];
  gl().GetPixelMapfv(GL_PIXEL_MAP_R_TO_R, kept);
  EXPECT_EQ(kept[0], 0.0f);
  EXPECT_EQ(kept[1], 0.5f);
  EXPECT_EQ(kept[2], 1.0f);
  EXPECT_EQ(kept[3], 0.0f);
  // The unsigned form truncates, the short form rounds.
  GLuint words[4];
  gl().GetPixelMapuiv(GL_PIXEL_MAP_R_TO_R, words);
  // 0.5 * 4294967295 is 2147483647.5, which loses its fraction.
  EXPECT_EQ(words[1], 2147483647u);
  EXPECT_EQ(words[2], 4294967295u);
  GLushort shorts[4];
  gl().GetPixelMapusv(GL_PIXEL_MAP_R_TO_R, shorts);
  // 0.5 * 65535 is 32767.5, which goes up to 32768.
  EXPECT_EQ(shorts[1], 32768);

  const GLfloat stencils[] = {2.5f, -2.5f, 70000.0f, 1.0e9f};
  // Stencil entries are rounded to whole numbers, halves away from zero, but not clamped: 2.5 is
  // kept as 3, -2.5 as -3, and 1.0e9 stays as it is.
  gl().PixelMapfv(GL_PIXEL_MAP_S_TO_S, 4, stencils);
  gl().GetPixelMapfv(GL_PIXEL_MAP_S_TO_S, kept);
  EXPECT_EQ(kept[0], 3.0f);
  EXPECT_EQ(kept[1], -3.0f);
  EXPECT_EQ(kept[3], 1.0e9f);
  // The limits of the short type apply only on the way out: the kept -3 comes back as 0 and 70000
  // as 65535.
  gl().GetPixelMapusv(GL_PIXEL_MAP_S_TO_S, shorts);
  EXPECT_EQ(shorts[0], 3);
  EXPECT_EQ(shorts[1], 0);
  EXPECT_EQ(shorts[2], 65535);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The integer forms give colour maps fractions of their whole range, and index maps the values themselves.
TEST(pixel_map, integer_forms_scale_colours_but_not_indices) {
  test_context c(gl_api::compat);
  const GLuint words[] = {4294967295u, 0, 7};
  const GLushort shorts[] = {65535, 0, 7};
  GLfloat kept[3];
  for (const GLenum map : {GLenum(GL_PIXEL_MAP_B_TO_B), GLenum(GL_PIXEL_MAP_I_TO_I)}) {
    const bool indices = map == GL_PIXEL_MAP_I_TO_I;
    gl().PixelMapuiv(map, 3, words);
    gl().GetPixelMapfv(map, kept);
    // As a float, 4294967295 becomes 4294967296, on both sides of the comparison, so the index map
    // is held to the nearest float and not to the exact integer.
    EXPECT_EQ(kept[0], indices ? 4294967295.0f : 1.0f);
    // The quotient is taken in double and rounded to float once, so the comparison is exact only
    // if the stored value has the same single rounding.
    EXPECT_EQ(kept[2], indices ? 7.0f : float(7 / 4294967295.0));
    gl().PixelMapusv(map, 3, shorts);
    gl().GetPixelMapfv(map, kept);
    EXPECT_EQ(kept[0], indices ? 65535.0f : 1.0f);
    EXPECT_EQ(kept[2], indices ? 7.0f : float(7 / 65535.0));
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Only a change is marked; integers are truncated first, and a NaN always changes a float.
TEST(pixel_map, transfer_values_mark_the_state_only_when_they_change) {
  test_context c(gl_api::compat);
  message_log log;
  const struct {
    GLenum pname;
    GLfloat value;
    bool changes;
  } steps[] = {
      {GL_RED_SCALE, 1.0f, false},          {GL_INDEX_SHIFT, -1.7f, true}, {GL_INDEX_SHIFT, -1.2f, false},
      {GL_MAP_STENCIL, 0.5f, true},         {GL_MAP_STENCIL, 2.0f, false}, {GL_DEPTH_BIAS, std::nanf(""), true},
      {GL_DEPTH_BIAS, std::nanf(""), true},
  };
  // The steps share one context and build on each other. A shift of -1.7 is truncated to -1, a
  // change from 0, and -1.2 then gives -1 again. For GL_MAP_STENCIL any value but 0 is true, so
  // 0.5 turns it on without being truncated to 0, and 2.0 changes nothing. The second NaN still
  // counts, because a NaN never equals the one stored.
  for (const auto& step : steps) {
    // Without this, marks left by an earlier step would hide that a later one made none.
    c.forget_changes();
    gl().PixelTransferf(step.pname, step.value);
    EXPECT_EQ(bool(c.ctx.changed_attrib_groups & GL_PIXEL_MODE_BIT), step.changes) << gl_enum_name(step.pname);
    EXPECT_EQ(bool(c.ctx.new_state), step.changes) << gl_enum_name(step.pname);
  }
  EXPECT_EQ(c.ctx.pixel.index_shift, -1);
  // The stencil map and the NaN depth bias set above add no flag here; only the index shift does.
  EXPECT_EQ(c.ctx.pixel.transfer_ops(), TRANSFER_SHIFT_OFFSET);
  gl().PixelTransferf(GL_GREEN_SCALE, std::nanf(""));
  // A NaN differs from the neutral scale of 1, so scaling counts as switched on.
  EXPECT_EQ(c.ctx.pixel.transfer_ops(), TRANSFER_SHIFT_OFFSET | TRANSFER_SCALE_BIAS);

  // The zoom is pixel state too, but it has a command of its own, so glPixelTransfer refuses its
  // name.
  gl().PixelTransferf(GL_ZOOM_X, 2.0f);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glPixelTransfer(pname)")) << log.last();
  c.forget_changes();
  // A zoom of 1 by 1 is the initial state, so setting it marks nothing.
  gl().PixelZoom(1.0f, 1.0f);
  EXPECT_EQ(c.ctx.changed_attrib_groups, 0u);
  gl().PixelZoom(1.0f, -1.0f);
  EXPECT_TRUE(c.ctx.changed_attrib_groups & GL_PIXEL_MODE_BIT);
  EXPECT_EQ(c.ctx.pixel.zoom_y, -1.0f);
}

// Colours index a map by rounding to even; indices are shifted by the low five bits of the shift and masked by size.
TEST(pixel_map, spans_look_up_maps_and_shift_indices) {
  test_context c(gl_api::compat);
  gl_context& ctx = c.ctx;
  GLfloat ramp[256];
  // Entry i holds i / 255, so the value looked up tells which index was used.
  for (unsigned i = 0; i < 256; ++i) ramp[i] = i / 255.0f;
  gl().PixelMapfv(GL_PIXEL_MAP_R_TO_R, 256, ramp);
  vec4f colors[] = {{0.5f, 0.25f, 0, 1}};
  apply_pixel_transfer_rgba(ctx.pixel, ctx.pixel_maps, TRANSFER_MAP_COLOR, colors);
  EXPECT_EQ(colors[0][0], 128 / 255.0f);  // 127.5 rounds to even
  EXPECT_EQ(colors[0][1], 0.0f);          // G_TO_G has one entry

  // 33 & 31 is 1, so the shift is one place to the left: 3 becomes 6, plus the offset 7. For
  // 0x80000000 the top bit is shifted out, which leaves 0 and then 1.
  gl().PixelTransferi(GL_INDEX_SHIFT, 33);
  gl().PixelTransferi(GL_INDEX_OFFSET, 1);
  uint32_t indices[] = {3, 0x80000000u};
  shift_and_offset_ci(ctx.pixel, indices);
  EXPECT_EQ(indices[0], 7u);
  EXPECT_EQ(indices[1], 1u);
  // A negative shift goes to the right. The offset of 1 set above stays in force, which is why the
  // stencil results below add 1 after shifting.
  gl().PixelTransferi(GL_INDEX_SHIFT, -1);
  const GLfloat stencil_map[] = {10, 20, 30, 40};
  gl().PixelMapfv(GL_PIXEL_MAP_S_TO_S, 4, stencil_map);
  gl().PixelTransferi(GL_MAP_STENCIL, 1);
  uint8_t stencil[] = {12, 255};
  apply_stencil_transfer(ctx.pixel, ctx.pixel_maps, stencil);
  EXPECT_EQ(stencil[0], 40);  // 12 >> 1 + 1 = 7, entry 7 & 3
  EXPECT_EQ(stencil[1], 10);  // 255 >> 1 + 1 = 128, entry 0
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(pixel_map, refusals_have_their_own_texts) {
  test_context c(gl_api::compat);
  message_log log;
  GLfloat values[256] = {};
  const auto expect = [&](GLenum error, const char* message) {
    EXPECT_EQ(c.take_error(), error) << message << ": " << log.last();
    EXPECT_TRUE(log.took(message)) << message << ": " << log.last();
  };
  // The size of this map must be a power of two, because a lookup masks the index by size - 1, and
  // 3 would not give a usable mask. The I_TO_I map below takes the same size.
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, 3, values);
  expect(GL_INVALID_VALUE, "glPixelMapfv(mapsize)");
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_I, 3, values);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().PixelMapfv(GL_TEXTURE_2D, 4, values);
  expect(GL_INVALID_ENUM, "glPixelMap(map)");
  gl().GetnPixelMapfvARB(GL_TEXTURE_2D, 16, values);
  expect(GL_INVALID_ENUM, "glGetPixelMapfv(map)");
  // The I_TO_I map has had three entries since the call above. As shorts they need 6 bytes, one
  // more than the 5 offered; the limit counts bytes, not entries.
  gl().GetnPixelMapusvARB(GL_PIXEL_MAP_I_TO_I, 5, reinterpret_cast<GLushort*>(values));
  expect(GL_INVALID_OPERATION, "glGetnPixelMap*vARB(out of bounds access: bufSize (5) is too small)");

  GLuint buffers[2];
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 8, nullptr, GL_STATIC_DRAW);
  // Four floats need 16 bytes and the unpack buffer holds 8. The null pointer is offset 0 into it.
  gl().PixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, nullptr);
  expect(GL_INVALID_OPERATION, "gl[Get]PixelMap*v(out of bounds PBO access)");
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  gl().BufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STATIC_READ);

  // A buffer that the driver cannot map now leaves the map as it was.
  {
    const scoped_unmappable_buffers unmappable(c);
    // Two unsigned integers fill the 8-byte buffer exactly, so the bounds check passes and only
    // the mapping can fail.
    gl().PixelMapuiv(GL_PIXEL_MAP_G_TO_G, 2, nullptr);
    expect(GL_INVALID_OPERATION, "glPixelMapuiv(PBO is mapped)");
    gl().GetnPixelMapuivARB(GL_PIXEL_MAP_G_TO_G, 64, nullptr);
    expect(GL_INVALID_OPERATION, "glGetPixelMapuiv(PBO is mapped)");
  }
  GLint size;
  // The initial map has one entry; had the refused call been stored, the size would be 2.
  gl().GetIntegerv(GL_PIXEL_MAP_G_TO_G_SIZE, &size);
  EXPECT_EQ(size, 1);
}

}  // namespace
}  // namespace brelind
