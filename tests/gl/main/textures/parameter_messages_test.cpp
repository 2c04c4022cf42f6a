// The errors of glTexParameter and glGetTexImage in their forms, with their texts, and how the parameter
// commands convert their values.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/sampler_object.h"
#include "gl/records/textures/texture_object.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Each test makes a context, issues GL commands through gl(), then compares the error code and the
// logged text with what it expects. Many cases are table rows of a label, a call, an error and a
// text, with a null text where the call must succeed. Where a result is stored, the test looks the
// texture up in the context or queries it back. Textures made here have their target from
// creation, so commands that name a texture can use them unbound; a name from GenTextures has no
// target until it is first bound.
GLuint make_texture(GLenum target) {
  GLuint name;
  gl().CreateTextures(target, 1, &name);
  return name;
}

// The scalar float form rounds half away from zero, the vector float form truncates, and what a float cannot
// give as an integer becomes the lowest integer.
TEST(parameter_messages, float_values_of_integer_parameters_are_rounded_or_truncated) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  // A reference to the live object, not a copy, so each later read of base_level shows what the
  // last call stored.
  const gl_texture_object& texture = *lookup_texture(c.ctx, name);
  // The pairs show the two conversions apart. 1.5 becomes 2 in the scalar form and 1 in the vector
  // form. -0.5 rounds to -1 in the scalar form, a negative level and so refused, but truncates to
  // 0 in the vector form and is accepted. 3e9 is too large for a 32-bit integer, so it becomes the
  // lowest one and is refused as negative too.
  const struct {
    bool vector;
    float value;
    GLint level;  // -1: refused
  } rows[] = {
      {false, 1.5f, 2}, {true, 1.5f, 1},  {false, 1.6f, 2},   {true, 1.6f, 1},           {false, 0.4f, 0},
      {true, 0.9f, 0},  {true, -0.5f, 0}, {false, -0.5f, -1}, {true, std::nanf(""), -1}, {true, 3e9f, -1},
  };
  for (const auto& row : rows) {
    // No row expects 7, so a refused call is recognised by 7 still being there, and an accepted
    // one cannot pass by leaving the value of the row before.
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 7);
    if (row.vector)
      gl().TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &row.value);
    else
      gl().TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, row.value);
    // The index of the row, for the failure text. It relies on the loop taking rows by reference;
    // with a copy the subtraction would not stay within the array.
    const int at = &row - rows;
    if (row.level >= 0) {
      EXPECT_EQ(c.take_error(), GL_NO_ERROR) << at;
      EXPECT_EQ(texture.base_level, row.level) << at;
    } else {
      EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << at;
      EXPECT_EQ(texture.base_level, 7) << at;
    }
  }
  const float nan = std::nanf("");
  gl().TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &nan);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // The text carries the converted value, not the NaN that was passed, which shows that the
  // conversion to -2147483648 comes before the range check.
  EXPECT_TRUE(log.took("glTexParameter(param=-2147483648)")) << log.last();

  // The fractions are chosen so that rounding would give another legal swizzle and hence no error.
  // GL_RED, GL_GREEN and GL_BLUE are consecutive enums, so GL_GREEN + 0.75 would round to GL_BLUE
  // and GL_RED + 0.5 to GL_GREEN. Reading the swizzle back is what proves the truncation.
  const GLfloat swizzle[4] = {GL_GREEN + 0.75f, GL_RED + 0.5f, GL_BLUE, GL_ONE};
  gl().TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLint swizzles[4];
  gl().GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzles);
  EXPECT_EQ(swizzles[0], GL_GREEN);
  EXPECT_EQ(swizzles[1], GL_RED);
  EXPECT_EQ(swizzles[3], GL_ONE);
}

// Each way of naming the texture checks the target in its own way and with its own text.
TEST(parameter_messages, each_command_checks_the_target_with_its_own_text) {
  test_context c(gl_api::compat);
  const GLuint buffer_texture = make_texture(GL_TEXTURE_BUFFER);
  GLuint cube;
  gl().GenTextures(1, &cube);
  // Binding gives the generated name its cube map target, and also makes it the texture that unit
  // 0 would offer to the forms that are handed a face.
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  GLint units;
  // Units count from 0, so GL_TEXTURE0 + units is the first one out of range. The text of that
  // refusal gives the index of the unit, not the enum that was passed.
  gl().GetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  // The vector forms read their value through a pointer, so they need variables. The enum is a
  // small integer and survives the trip through float exactly.
  const GLfloat nearest_f = GL_NEAREST;
  const GLint nearest = GL_NEAREST;
  // A face is a target for images, while parameters belong to the whole cube map. The commands
  // disagree on what that means: the bound form refuses it as an enum, the unit forms as an
  // operation, and the EXT form with a name accepts it for the cube map.
  constexpr GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X;
  constexpr GLenum filter = GL_TEXTURE_MIN_FILTER;
  // The texts are matched as they stand, so details such as a missing "(target)" in the float EXT
  // rows belong to what is tested. The text of the last row points into a temporary string, which
  // lives until this whole statement ends; moving the table into a variable would leave that
  // pointer dangling unless the string is kept as well.
  expect_refusals(
      c, {
             {"bound face", [&] { gl().TexParameteri(face, filter, GL_NEAREST); }, GL_INVALID_ENUM,
              "glTexParameteri(target)"},
             {"named buffer texture", [&] { gl().TextureParameteri(buffer_texture, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, "glTextureParameteri(target)"},
             {"EXT f", [&] { gl().TextureParameterfEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, "glTextureParameterfEXT"},
             {"EXT fv", [&] { gl().TextureParameterfvEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, &nearest_f); },
              GL_INVALID_OPERATION, "glTextureParameterfvEXT"},
             {"EXT i", [&] { gl().TextureParameteriEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, "glTextureParameteriEXT(target)"},
             {"EXT iv", [&] { gl().TextureParameterivEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, &nearest); },
              GL_INVALID_OPERATION, "glTextureParameterivEXT(target)"},
             {"EXT i on a face names the cube map", [&] { gl().TextureParameteriEXT(cube, face, filter, GL_NEAREST); },
              GL_NO_ERROR, nullptr},
             {"unit f", [&] { gl().MultiTexParameterfEXT(GL_TEXTURE0, face, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, "glMultiTexParameterfEXT"},
             {"unit fv", [&] { gl().MultiTexParameterfvEXT(GL_TEXTURE0, face, filter, &nearest_f); },
              GL_INVALID_OPERATION, "glMultiTexParameterifvEXT(target)"},
             {"unit i", [&] { gl().MultiTexParameteriEXT(GL_TEXTURE0, face, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, "glMultiTexParameteriEXT(target)"},
             {"unit iv", [&] { gl().MultiTexParameterivEXT(GL_TEXTURE0, face, filter, &nearest); },
              GL_INVALID_OPERATION, "glMultiTexParameterivEXT(target)"},
             {"unit Iiv takes proxies",
              [&] { gl().MultiTexParameterIivEXT(GL_TEXTURE0, GL_PROXY_TEXTURE_2D, filter, &nearest); }, GL_NO_ERROR,
              nullptr},
             {"unit beyond the last",
              [&] { gl().MultiTexParameteriEXT(GL_TEXTURE0 + units, GL_TEXTURE_2D, filter, GL_NEAREST); },
              GL_INVALID_OPERATION, ("glMultiTexParameteriEXT(texunit=" + std::to_string(units) + ")").c_str()},
         });
}

// The integer border colour has its own texts; the float one is refused on multisample textures as a name.
TEST(parameter_messages, border_colours_are_refused_in_their_own_words) {
  test_context c(gl_api::core);
  const GLuint multisample = make_texture(GL_TEXTURE_2D_MULTISAMPLE);
  // Bound as well as named, so that both kinds of command reach the same multisample texture and
  // their errors can be compared.
  gl().BindTexture(GL_TEXTURE_2D_MULTISAMPLE, multisample);
  const GLuint handled = make_texture(GL_TEXTURE_2D);
  gl().BindTexture(GL_TEXTURE_2D, handled);
  // The flag is set directly on the record, so no command that creates a handle is needed. From
  // here on the rows for this texture expect every change to be refused as one to an immutable
  // texture.
  lookup_texture(c.ctx, handled)->handle_allocated = true;
  const GLint colour[4] = {1, 2, 3, 4};
  const GLuint ucolour[4] = {1, 2, 3, 4};
  const GLfloat fcolour[4] = {};
  constexpr GLenum border = GL_TEXTURE_BORDER_COLOR;
  // For the integer border colour on a multisample texture, the bound form gives GL_INVALID_ENUM
  // and the named form GL_INVALID_OPERATION, and both texts say glTextureParameter. The float
  // border colour gives GL_INVALID_ENUM even when named, unlike the filter beside it. The last row
  // passes GL_TEXTURE_WIDTH, which cannot be set at all, and still gets the immutable text, so the
  // handle is checked before the parameter name.
  expect_refusals(
      c,
      {
          {"bound Iiv, multisample", [&] { gl().TexParameterIiv(GL_TEXTURE_2D_MULTISAMPLE, border, colour); },
           GL_INVALID_ENUM, "glTextureParameterIiv(texture)"},
          {"named Iuiv, multisample", [&] { gl().TextureParameterIuiv(multisample, border, ucolour); },
           GL_INVALID_OPERATION, "glTextureParameterIuiv(texture)"},
          {"named fv, multisample", [&] { gl().TextureParameterfv(multisample, border, fcolour); }, GL_INVALID_ENUM,
           "glTextureParameter(pname=GL_TEXTURE_BORDER_COLOR)"},
          {"named filter, multisample", [&] { gl().TextureParameteri(multisample, GL_TEXTURE_MIN_FILTER, GL_NEAREST); },
           GL_INVALID_OPERATION, "glTextureParameter(pname=GL_TEXTURE_MIN_FILTER)"},
          {"bound Iiv, handle", [&] { gl().TexParameterIiv(GL_TEXTURE_2D, border, colour); }, GL_INVALID_OPERATION,
           "glTextureParameterIiv(immutable texture)"},
          {"named Iuiv, handle", [&] { gl().TextureParameterIuiv(handled, border, ucolour); }, GL_INVALID_OPERATION,
           "glTextureParameterIuiv(immutable texture)"},
          {"bound fv, handle", [&] { gl().TexParameterfv(GL_TEXTURE_2D, border, fcolour); }, GL_INVALID_OPERATION,
           "glTexParameter(immutable texture)"},
          {"unknown name, handle", [&] { gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WIDTH, 0); },
           GL_INVALID_OPERATION, "glTexParameter(immutable texture)"},
      });
}

// A rectangle's base level can only be 0, whatever the sign of another value; a float tiling is refused as a
// value and reaches immutable textures, an integer one is refused as an enum and does not.
TEST(parameter_messages, levels_and_tilings_are_checked_in_order) {
  test_context c(gl_api::core);
  const GLuint rectangle = make_texture(GL_TEXTURE_RECTANGLE);
  const GLuint immutable = make_texture(GL_TEXTURE_2D);
  // Storage makes the texture immutable, which is what sets the last two rows apart from the ones
  // on the plain texture.
  gl().TextureStorage2D(immutable, 1, GL_RGBA8, 4, 4);
  const GLuint plain = make_texture(GL_TEXTURE_2D);
  constexpr GLenum tiling = GL_TEXTURE_TILING_EXT;
  // The value -1 breaks two rules for a rectangle's base level, being negative and not 0. The
  // expected GL_INVALID_OPERATION shows that the rectangle rule is checked first. The maximum
  // level has no such answer for -1, so there the sign alone decides and the error is
  // GL_INVALID_VALUE.
  expect_refusals(
      c, {
             {"rectangle, base -1", [&] { gl().TextureParameteri(rectangle, GL_TEXTURE_BASE_LEVEL, -1); },
              GL_INVALID_OPERATION, "glTextureParameter(pname=GL_TEXTURE_BASE_LEVEL)"},
             {"rectangle, base 0", [&] { gl().TextureParameteri(rectangle, GL_TEXTURE_BASE_LEVEL, 0); }, GL_NO_ERROR,
              nullptr},
             {"rectangle, max -1", [&] { gl().TextureParameteri(rectangle, GL_TEXTURE_MAX_LEVEL, -1); },
              GL_INVALID_VALUE, "glTextureParameter(param=-1)"},
             {"float tiling, bad", [&] { gl().TextureParameterf(plain, tiling, 5.0f); }, GL_INVALID_VALUE,
              "glTextureParameter(param)"},
             {"integer tiling, bad", [&] { gl().TextureParameteri(plain, tiling, GL_RGBA); }, GL_INVALID_ENUM,
              "glTextureParameter(param=GL_RGBA)"},
             {"float tiling, immutable", [&] { gl().TextureParameterf(immutable, tiling, GL_LINEAR_TILING_EXT); },
              GL_NO_ERROR, nullptr},
             {"integer tiling, immutable", [&] { gl().TextureParameteri(immutable, tiling, GL_LINEAR_TILING_EXT); },
              GL_INVALID_ENUM, "glTextureParameter(pname=GL_TEXTURE_TILING_EXT)"},
         });
  // The float row stored this value. The integer row after it passes the same one, so this line
  // proves that the float form took effect, while the refusal of the integer form rests on its
  // error.
  EXPECT_EQ(lookup_texture(c.ctx, immutable)->tiling, GL_LINEAR_TILING_EXT);
}

// The target rules of the readbacks, then their level, region and size checks, in the order given.
TEST(parameter_messages, readbacks_check_targets_levels_and_regions) {
  test_context c(gl_api::core);
  message_log setup;
  // Room for 8 x 8 texels of 4 bytes on 6 faces, 1536 bytes, more than any readback here writes.
  // The size checks are thus not met by accident, except in the row that passes 63 on purpose.
  std::vector<uint8_t> texels(4 * 8 * 8 * 6);
  void* out = texels.data();
  const GLuint multisample = make_texture(GL_TEXTURE_2D_MULTISAMPLE);
  const GLuint line = make_texture(GL_TEXTURE_1D);
  gl().TextureStorage1D(line, 1, GL_RGBA8, 4);
  const GLuint square = make_texture(GL_TEXTURE_2D);
  gl().TextureStorage2D(square, 1, GL_RGBA8, 4, 4);
  gl().BindTexture(GL_TEXTURE_2D, square);
  const GLuint cube = make_texture(GL_TEXTURE_CUBE_MAP);
  gl().TextureStorage2D(cube, 1, GL_RGBA8, 4, 4);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  const GLuint blocks = make_texture(GL_TEXTURE_2D);
  // A DXT5 block covers 4 x 4 texels, so a width of 6 leaves the second column of blocks only half
  // inside the image. The rows on partial blocks need that odd edge.
  gl().TextureStorage2D(blocks, 1, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 6, 8);
  // Generated but deliberately left unbound, so that it has no target. Binding it anywhere in the
  // setup would defeat the rows labelled as never bound.
  GLuint unbound = 0;
  gl().GenTextures(1, &unbound);
  // An error left over from the setup would be taken for the result of the first row, so the test
  // stops here and shows the first message logged.
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.first();
  constexpr GLenum rgba = GL_RGBA, ubyte = GL_UNSIGNED_BYTE;
  // The inner function copies its captures because it runs after this call has returned, when
  // references to the parameters would dangle. The copied pointer still leads to the shared
  // buffer.
  const auto sub = [&](GLuint texture, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d) {
    return [=] { gl().GetTextureSubImage(texture, 0, x, y, z, w, h, d, rgba, ubyte, 4 * 8 * 8 * 6, out); };
  };
  const auto compressed_sub = [&](GLint x, GLint y, GLsizei w, GLsizei h) {
    return [=] { gl().GetCompressedTextureSubImage(blocks, 0, x, y, 0, w, h, 1, 4 * 8 * 8, out); };
  };
  // Rows with two faults show the order of checks: with yoffset -1 and width -1, the offset is the
  // one reported. A cube map counts its faces as slices, so 4 + 3 = 7 passes the 6 there are,
  // while 4 + 2 = 6 fits. In the block rows a region may end inside a block where the image ends,
  // so 4 + 2 = 6 is accepted, but a height of 2 in an image 8 high is not. The full 4 x 4 level
  // needs 64 bytes, so 63 is one short.
  expect_refusals(
      c, {
             {"bound cube map", [&] { gl().GetTexImage(GL_TEXTURE_CUBE_MAP, 0, rgba, ubyte, out); }, GL_INVALID_ENUM,
              "glGetTexImage"},
             {"bound face", [&] { gl().GetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, rgba, ubyte, out); }, GL_NO_ERROR,
              nullptr},
             {"named multisample", [&] { gl().GetTextureImage(multisample, 0, rgba, ubyte, 16, out); },
              GL_INVALID_OPERATION, "glGetTextureImage"},
             {"named multisample region", sub(multisample, 0, 0, 0, 1, 1, 1), GL_INVALID_OPERATION,
              "glGetTextureSubImage(buffer/multisample texture)"},
             {"compressed level", [&] { gl().GetCompressedTexImage(GL_TEXTURE_2D, 15, out); }, GL_INVALID_VALUE,
              "glGetCompressedTexImage(bad level = 15)"},
             {"level", [&] { gl().GetTexImage(GL_TEXTURE_2D, 15, rgba, ubyte, out); }, GL_INVALID_VALUE,
              "glGetTexImage(level = 15)"},
             {"signs, offsets first", sub(square, 0, -1, 0, -1, 1, 1), GL_INVALID_VALUE,
              "glGetTextureSubImage(yoffset = -1)"},
             {"signs, sizes", sub(square, 0, 0, 0, 1, -2, 1), GL_INVALID_VALUE, "glGetTextureSubImage(height = -2)"},
             {"1D row", sub(line, 0, 1, 0, 1, 1, 1), GL_INVALID_VALUE, "glGetTextureSubImage(1D, yoffset = 1)"},
             {"1D height", sub(line, 0, 0, 0, 1, 2, 1), GL_INVALID_VALUE, "glGetTextureSubImage(1D, height = 2)"},
             {"2D slice", sub(square, 0, 0, 1, 1, 1, 1), GL_INVALID_VALUE, "glGetTextureSubImage(zoffset = 1)"},
             {"2D depth", sub(square, 0, 0, 0, 1, 1, 2), GL_INVALID_VALUE, "glGetTextureSubImage(depth = 2)"},
             {"2D empty", sub(square, 0, 0, 0, 0, 1, 1), GL_NO_ERROR, nullptr},
             {"cube faces", sub(cube, 0, 0, 4, 1, 1, 3), GL_INVALID_VALUE, "glGetTextureSubImage(zoffset + depth = 7)"},
             {"cube faces inside", sub(cube, 0, 0, 4, 1, 1, 2), GL_NO_ERROR, nullptr},
             {"past the width", sub(square, 3, 0, 0, 2, 1, 1), GL_INVALID_VALUE,
              "glGetTextureSubImage(xoffset 3 + width 2 > 4)"},
             {"inside a block", compressed_sub(1, 0, 4, 4), GL_INVALID_VALUE,
              "glGetCompressedTextureSubImage(xoffset = 1)"},
             {"ends inside a block", compressed_sub(0, 0, 4, 2), GL_INVALID_VALUE,
              "glGetCompressedTextureSubImage(height = 2)"},
             {"ends at the edge", compressed_sub(4, 0, 2, 4), GL_NO_ERROR, nullptr},
             {"not compressed", [&] { gl().GetCompressedTextureImage(square, 0, 64, out); }, GL_INVALID_OPERATION,
              "glGetCompressedTextureImage(texture is not compressed)"},
             // A name that was generated and never bound has a texture of no target; one never generated has none.
             {"never bound", [&] { gl().GetTextureImage(unbound, 0, rgba, ubyte, 64, out); }, GL_INVALID_OPERATION,
              "glGetTextureImage"},
             {"region, never bound", sub(unbound, 0, 0, 0, 1, 1, 1), GL_INVALID_OPERATION,
              "glGetTextureSubImage(buffer/multisample texture)"},
             {"compressed, never bound", [&] { gl().GetCompressedTextureImage(unbound, 0, 64, out); },
              GL_INVALID_OPERATION, "glGetCompressedTextureImage(invalid texture)"},
             {"compressed region, never bound",
              [&] { gl().GetCompressedTextureSubImage(unbound, 0, 0, 0, 0, 4, 4, 1, 64, out); }, GL_INVALID_OPERATION,
              "glGetCompressedTextureSubImage(invalid texture)"},
             {"compressed, never generated", [&] { gl().GetCompressedTextureImage(unbound + 100, 0, 64, out); },
              GL_INVALID_OPERATION, "glGetCompressedTextureImage(texture)"},
             {"one byte short", [&] { gl().GetnTexImageARB(GL_TEXTURE_2D, 0, rgba, ubyte, 63, out); },
              GL_INVALID_OPERATION, "glGetnTexImageARB(out of bounds access: bufSize (63) is too small)"},
         });
}

// The queries' own texts: the EXT forms refuse buffer textures and the unit forms faces by name, the unit's
// integer forms take proxies, and the level queries check target, unit, level and name in that order.
TEST(parameter_messages, queries_refuse_in_their_own_words) {
  test_context c(gl_api::compat);
  const GLuint buffer_texture = make_texture(GL_TEXTURE_BUFFER);
  gl().BindTexture(GL_TEXTURE_BUFFER, buffer_texture);
  const GLuint square = make_texture(GL_TEXTURE_2D);
  gl().TextureStorage2D(square, 1, GL_RGBA8, 4, 4);
  gl().BindTexture(GL_TEXTURE_2D, square);
  GLint value = 0;
  // A value that no successful query here would return. The rows that pass its address all expect
  // a refusal, so it must still be -1 after the table.
  GLfloat real = -1;
  constexpr GLenum filter = GL_TEXTURE_MIN_FILTER, face = GL_TEXTURE_CUBE_MAP_POSITIVE_X;
  // The arguments are copied because the query runs later, but value is captured by reference,
  // since the query writes through its address.
  const auto level_query = [&](GLenum target, GLint level, GLenum pname) {
    return [=, &value] { gl().GetTexLevelParameteriv(target, level, pname, &value); };
  };
  // GL_TEXTURE_CUBE_MAP_POSITIVE_X - 1 is the enum GL_TEXTURE_BINDING_CUBE_MAP, which explains the
  // name in that text. The parameter queries print the refused name as a number, 0x1000 for
  // GL_TEXTURE_WIDTH, while the level queries spell it out. The integer form GetTexParameterIiv
  // reports itself as glGetTexParameteriv. The size of a compressed image is a known name, so on
  // an uncompressed level it is refused as an operation and not as an enum.
  expect_refusals(
      c, {
             {"EXT fv", [&] { gl().GetTextureParameterfvEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, &real); },
              GL_INVALID_OPERATION, "glGetTextureParameterfvEXT"},
             {"EXT iv", [&] { gl().GetTextureParameterivEXT(buffer_texture, GL_TEXTURE_BUFFER, filter, &value); },
              GL_INVALID_OPERATION, "glGetTextureParameterivEXT"},
             {"unit fv", [&] { gl().GetMultiTexParameterfvEXT(GL_TEXTURE0, face, filter, &real); },
              GL_INVALID_OPERATION, "glGetMultiTexParameterfvEXT"},
             {"unit iv", [&] { gl().GetMultiTexParameterivEXT(GL_TEXTURE0, face, filter, &value); },
              GL_INVALID_OPERATION, "glGetMultiTexParameterivEXT"},
             {"unit Iiv takes proxies",
              [&] { gl().GetMultiTexParameterIivEXT(GL_TEXTURE0, GL_PROXY_TEXTURE_2D, filter, &value); }, GL_NO_ERROR,
              nullptr},
             {"bound pname", [&] { gl().GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WIDTH, &value); }, GL_INVALID_ENUM,
              "glGetTexParameteriv(pname=0x1000)"},
             {"named pname", [&] { gl().GetTextureParameterfv(square, GL_TEXTURE_WIDTH, &real); }, GL_INVALID_ENUM,
              "glGetTextureParameterfv(pname=0x1000)"},
             {"bound I pname", [&] { gl().GetTexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_WIDTH, &value); },
              GL_INVALID_ENUM, "glGetTexParameteriv(pname=0x1000)"},
             {"level, cube map", level_query(GL_TEXTURE_CUBE_MAP, 0, GL_TEXTURE_WIDTH), GL_INVALID_ENUM,
              "glGetTexLevelParameter[if]v(target=GL_TEXTURE_CUBE_MAP)"},
             {"level, no such target", level_query(GL_TEXTURE_CUBE_MAP_POSITIVE_X - 1, 0, GL_TEXTURE_WIDTH),
              GL_INVALID_ENUM, "glGetTexLevelParameter[if]v(target=GL_TEXTURE_BINDING_CUBE_MAP)"},
             {"level, too high", level_query(GL_TEXTURE_2D, 15, GL_TEXTURE_WIDTH), GL_INVALID_VALUE,
              "glGetTexLevelParameter[if]v(level out of range)"},
             {"named level, too high", [&] { gl().GetTextureLevelParameteriv(square, 15, GL_TEXTURE_WIDTH, &value); },
              GL_INVALID_VALUE, "glGetTextureLevelParameter[if]v(level out of range)"},
             {"level, bad name", level_query(GL_TEXTURE_2D, 0, GL_TEXTURE_TARGET), GL_INVALID_ENUM,
              "glGetTexLevelParameter[if]v(pname=GL_TEXTURE_TARGET)"},
             {"level, not compressed", level_query(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE),
              GL_INVALID_OPERATION, "glGetTexLevelParameter[if]v(pname=GL_TEXTURE_COMPRESSED_IMAGE_SIZE)"},
             {"float level after an error",
              [&] { gl().GetTexLevelParameterfv(GL_TEXTURE_2D, -1, GL_TEXTURE_WIDTH, &real); }, GL_INVALID_VALUE,
              "glGetTexLevelParameter[if]v(level out of range)"},
         });
  // The refused float queries have written nothing to the caller's variable.
  EXPECT_EQ(real, -1);

  // Units past those of images exist for texture coordinates.
  c.ctx.consts.max_combined_texture_image_units = 2;
  c.ctx.consts.max_texture_coord_units = 8;
  // Unit 3 lies below the 8 coordinate units, so it can be made active, but not below the 2 image
  // units, so the level query has no texture to look at. Both limits are written into the context
  // by hand to open this gap.
  gl().ActiveTexture(GL_TEXTURE3);
  expect_refusals(c, {{"unit past the images", level_query(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), GL_INVALID_OPERATION,
                       "glGetTexLevelParameter[if]v(current unit >= max combined texture units)"}});
}

// The targets that a level query takes depend on the API: OpenGL ES has no 1-D textures and no proxies, and no API
// queries an external texture's levels.
TEST(parameter_messages, level_queries_take_the_targets_of_their_api) {
  // The error column doubles as a switch: GL_NO_ERROR is 0, so a row with any other value also has
  // its text checked, and a row without one has its width checked.
  const struct {
    gl_api api;
    unsigned version;
    GLenum target, error;
  } rows[] = {
      {gl_api::es2, 31, GL_TEXTURE_1D, GL_INVALID_ENUM},
      {gl_api::es2, 31, GL_PROXY_TEXTURE_2D, GL_INVALID_ENUM},
      {gl_api::es2, 31, GL_TEXTURE_EXTERNAL_OES, GL_INVALID_ENUM},
      {gl_api::es2, 31, GL_TEXTURE_2D_MULTISAMPLE, GL_NO_ERROR},
      {gl_api::es2, 32, GL_TEXTURE_BUFFER, GL_NO_ERROR},
      {gl_api::es2, 32, GL_TEXTURE_CUBE_MAP_ARRAY, GL_NO_ERROR},
      {gl_api::es2, 32, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_NO_ERROR},
      {gl_api::core, 0, GL_PROXY_TEXTURE_CUBE_MAP, GL_NO_ERROR},
      {gl_api::core, 0, GL_TEXTURE_1D_ARRAY, GL_NO_ERROR},
      {gl_api::core, 0, GL_TEXTURE_EXTERNAL_OES, GL_INVALID_ENUM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(gl_enum_name(row.target));
    // A context of its own for each row, since the API and version are fixed when it is made. No
    // image is defined in it, so an accepted query finds an empty level.
    test_context c(row.api, row.version);
    message_log log;
    // An empty level has width 0, so starting from -1 tells a query that answered 0 from one that
    // wrote nothing.
    GLint width = -1;
    gl().GetTexLevelParameteriv(row.target, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(c.take_error(), row.error) << log.last();
    if (row.error)
      EXPECT_TRUE(log.took(std::string("glGetTexLevelParameter[if]v(target=") + gl_enum_name(row.target) + ")"))
          << log.last();
    else
      EXPECT_EQ(width, 0);
  }
}

// Two parameters of OpenGL ES 3 are answered by the integer query alone.
TEST(parameter_messages, some_parameters_are_queried_only_as_integers) {
  test_context c(gl_api::es2, 32);
  // Switched on by hand, so that the test does not depend on what the context offers by itself.
  // The decode precision set below belongs to this extension.
  c.ctx.extensions[gl_extension::EXT_texture_compression_astc_decode_mode] = true;
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GL_RGBA8);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The decode precision answers with what was set above. The texture never asked for a
  // compression rate, so the other parameter answers that there is none. The type written on the
  // first pair fixes the element type of the list, which lets the second be bare braces.
  for (const auto& [pname, value] : {std::pair<GLenum, GLint>{GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GL_RGBA8},
                                     {GL_SURFACE_COMPRESSION_EXT, GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT}}) {
    SCOPED_TRACE(gl_enum_name(pname));
    message_log log;
    GLint integer = -1;
    gl().GetTexParameteriv(GL_TEXTURE_2D, pname, &integer);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(integer, value);
    GLfloat real = -1;
    gl().GetTexParameterfv(GL_TEXTURE_2D, pname, &real);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    char text[64];
    // This text gives the parameter as a hexadecimal number, so it is built from the enum and not
    // from its name.
    std::snprintf(text, sizeof text, "glGetTexParameterfv(pname=0x%x)", pname);
    EXPECT_TRUE(log.took(text)) << log.last();
    EXPECT_EQ(real, -1);
  }
}

// The values that each kind of context refuses, in the words of each refusal: a wrap mode in one text for all the
// forms, a decoding or a reduction as a name.
TEST(parameter_messages, values_are_refused_by_the_rules_of_the_context) {
  // Built with gl_enum_name, so the expected text uses whichever spelling of the enum that
  // function returns, as the suffix could be dropped there.
  const std::string reduction = std::string("(pname=") + gl_enum_name(GL_TEXTURE_REDUCTION_MODE_ARB) + ")";
  const std::string decode = std::string("(pname=") + gl_enum_name(GL_TEXTURE_SRGB_DECODE_EXT) + ")";
  // The flag named chooses between the command that names the texture and the one that uses the
  // binding. The numbers in the texts are the enums themselves: 0x812d is GL_CLAMP_TO_BORDER,
  // 0x2900 is GL_CLAMP, and 3552 is GL_TEXTURE_1D in decimal. GL_CLAMP on GL_TEXTURE_WRAP_S
  // appears for both core and compat, since the two differ in whether they still have it.
  const struct {
    gl_api api;
    GLenum target, pname;
    GLint value;
    bool named;
    GLenum error;
    std::string text;
  } rows[] = {
      {gl_api::es1, GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE, false, GL_NO_ERROR, ""},
      {gl_api::es1, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER, false, GL_INVALID_ENUM,
       "glTexParameter(param=0x812d)"},
      {gl_api::es1, GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE, false, GL_INVALID_ENUM,
       "glTexParameter(pname=GL_TEXTURE_COMPARE_MODE)"},
      {gl_api::es2, GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE, false, GL_NO_ERROR, ""},
      {gl_api::es2, GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER, false, GL_INVALID_ENUM,
       "glTexParameter(param=0x812d)"},
      {gl_api::core, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP, false, GL_INVALID_ENUM,
       "glTexParameter(param=0x2900)"},
      {gl_api::core, GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP, true, GL_INVALID_ENUM, "glTexParameter(param=0x2900)"},
      {gl_api::compat, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP, false, GL_NO_ERROR, ""},
      {gl_api::core, GL_TEXTURE_2D, GL_TEXTURE_REDUCTION_MODE_ARB, GL_NEAREST, false, GL_INVALID_ENUM,
       "glTexParameter" + reduction},
      {gl_api::core, GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_NONE, true, GL_INVALID_ENUM,
       "glTextureParameter" + decode},
      {gl_api::core, GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NEAREST, false, GL_INVALID_ENUM,
       "glTexParameter(param=GL_NEAREST)"},
      {gl_api::core, GL_TEXTURE_1D, GL_TEXTURE_SPARSE_ARB, GL_TRUE, false, GL_INVALID_VALUE,
       "glTexParameter(target=3552)"},
      {gl_api::core, GL_TEXTURE_RECTANGLE, GL_TEXTURE_SPARSE_ARB, GL_TRUE, false, GL_NO_ERROR, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.api == gl_api::es2 ? 20 : 0);
    message_log log;
    GLuint name;
    gl().GenTextures(1, &name);
    // The bind gives the name its target, which the rows that use the named command need too. Its
    // error is checked at once, so that a target missing from the API is not mistaken for a
    // refused value.
    gl().BindTexture(row.target, name);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    if (row.named)
      gl().TextureParameteri(name, row.pname, row.value);
    else
      gl().TexParameteri(row.target, row.pname, row.value);
    EXPECT_EQ(c.take_error(), row.error);
    if (row.error) EXPECT_TRUE(log.took(row.text)) << log.last();
    // Read back in all rows but compared just for the accepted ones, since a refused call has no
    // new value to find.
    GLint value = -1;
    gl().GetTexParameteriv(row.target, row.pname, &value);
    if (!row.error) EXPECT_EQ(value, row.value);
  }
}

// The driver's sampler state follows each parameter: GL_CLAMP, for a driver that cannot sample it, becomes the
// border mode under linear filtering and the edge mode otherwise, and the context counts the textures that clamp.
TEST(parameter_messages, the_driver_state_follows_each_parameter) {
  test_context c(gl_api::compat);
  // Setting these flags makes the context act as one whose driver needs GL_CLAMP replaced. The
  // same flags are what a change of wrap mode must then raise, as checked below.
  c.ctx.dirty_on.sampler_wrap = DIRTY_SAMPLERS.all();
  c.ctx.consts.max_texture_max_anisotropy = 8;
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  const sampler_attrib& sampler = lookup_texture(c.ctx, name)->sampler;
  const pipe_sampler_state& state = sampler.driver_template;
  // The count is compared with this starting value, so the test does not assume that it begins at
  // 0.
  const unsigned clamping = c.ctx.texture.num_samplers_with_clamp;

  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Clears the changes recorded so far. Without it the flag checked after the next call could have
  // come from the binding or the filter.
  c.forget_changes();
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  EXPECT_EQ(state.wrap_s, PIPE_TEX_WRAP_CLAMP_TO_BORDER);
  EXPECT_TRUE(c.ctx.new_driver_state & DIRTY_SAMPLERS.all());
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  EXPECT_EQ(c.ctx.texture.num_samplers_with_clamp, clamping + 1) << "one texture, however many of its axes";
  // No wrap mode is touched here, yet both axes must move from border to edge, so a change of
  // filter has to work the replacement out again. The magnification filter is still the default
  // GL_LINEAR, so one filter that is not linear is enough for the edge mode.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  EXPECT_EQ(state.wrap_s, PIPE_TEX_WRAP_CLAMP_TO_EDGE);
  EXPECT_EQ(state.wrap_t, PIPE_TEX_WRAP_CLAMP_TO_EDGE);
  EXPECT_EQ(state.min_img_filter, PIPE_TEX_FILTER_NEAREST);
  EXPECT_EQ(state.min_mip_filter, PIPE_TEX_MIPFILTER_NONE);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  // The T axis still clamps, so the texture still counts. The count falls when the last clamping
  // axis goes, and falls by one.
  EXPECT_EQ(c.ctx.texture.num_samplers_with_clamp, clamping + 1);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  EXPECT_EQ(c.ctx.texture.num_samplers_with_clamp, clamping);
  EXPECT_EQ(sampler.clamp_mask, 0u);

  c.forget_changes();
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  EXPECT_EQ(c.ctx.new_state | c.ctx.changed_attrib_groups, 0u) << "an unchanged value changes nothing";

  // Each row names the driver field to read through a pointer to member. The bias is limited to
  // -32 to 31, so 100 gives 31 and -40 gives -32, and it is rounded to steps of 1/256: 0.3 x 256 =
  // 76.8, which becomes 77. A negative minimum level is raised to 0, while a negative maximum is
  // passed on unchanged.
  const struct {
    GLenum pname;
    float value;
    float pipe_sampler_state::* field;
    float expected;
  } reals[] = {
      {GL_TEXTURE_LOD_BIAS, 100, &pipe_sampler_state::lod_bias, 31},
      {GL_TEXTURE_LOD_BIAS, 0.3f, &pipe_sampler_state::lod_bias, 77.0f / 256},
      {GL_TEXTURE_LOD_BIAS, -40, &pipe_sampler_state::lod_bias, -32},
      {GL_TEXTURE_MIN_LOD, -3, &pipe_sampler_state::min_lod, 0},
      {GL_TEXTURE_MAX_LOD, -3, &pipe_sampler_state::max_lod, -3},
  };
  for (const auto& row : reals) {
    gl().TexParameterf(GL_TEXTURE_2D, row.pname, row.value);
    EXPECT_EQ(state.*row.field, row.expected) << gl_enum_name(row.pname) << " " << row.value;
  }
  GLfloat bias = 0;
  gl().GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, &bias);
  // -40 comes from the last bias row above, so a bias row added after it would change the value
  // expected here.
  EXPECT_EQ(bias, -40) << "the GL value is kept as given";

  gl().TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
  // An anisotropy of 1 means ordinary filtering, which the driver state expresses as 0.
  EXPECT_EQ(state.max_anisotropy, 0u);
  gl().TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 20);
  EXPECT_EQ(state.max_anisotropy, 8u) << "the context's limit";
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_GREATER);
  EXPECT_EQ(state.compare_func, PIPE_FUNC_GREATER);
  const GLint black[4] = {}, white[4] = {1, 1, 1, 1};
  gl().TexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, white);
  EXPECT_TRUE(sampler.border_color_nonzero);
  // Going back to black after white shows that the flag is worked out anew at each change and does
  // not stay set.
  gl().TexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, black);
  EXPECT_FALSE(sampler.border_color_nonzero);
  // GL keeps an error until it is read, so this one check covers all the calls of the test.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// OpenGL ES 1.1 makes the whole chain of an image whose texture asks for it.
TEST(parameter_messages, opengl_es_1_generates_mipmaps_when_asked) {
  test_context c(gl_api::es1);
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  // Must come before the image, because the chain is made when the base level is specified.
  gl().TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  const std::array<GLubyte, 4 * 4 * 4> texels{};
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Face 0, level 2. The sides halve from 4 to 2 to 1, so this is the end of the chain, and its
  // presence shows that the levels were made without a command asking for each.
  const gl_texture_image* last = lookup_texture(c.ctx, name)->image(0, 2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::pair(last->width, last->height), std::pair(1, 1));
}

// The integer queries hold the lock that changes textures, which raises the group's stamp; the float ones hold the
// plain lock, which takes up what another context changed; the pure border colour takes no lock.
TEST(parameter_queries, hold_the_texture_lock_of_their_kind) {
  test_context c(gl_api::compat);
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // A reference to the shared counter, so each check reads its current value, while first keeps
  // the value it had before the queries.
  const unsigned& stamp = c.ctx.shared->texture_state_stamp;
  const unsigned first = stamp;
  GLint integers[4];
  GLfloat floats[4];
  gl().GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, integers);
  EXPECT_EQ(stamp, first + 1);
  gl().GetTexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, integers);
  EXPECT_EQ(stamp, first + 1) << "the pure border colour";
  gl().GetTexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, integers);
  EXPECT_EQ(stamp, first + 2);

  // As a change in another context of the group leaves it.
  ++c.ctx.shared->texture_state_stamp;
  // The bit is cleared so that finding it set below can come from nothing but the float query
  // noticing the newer stamp.
  c.ctx.new_state &= ~STATE_TEXTURE_OBJECT;
  gl().GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, floats);
  // Two integer queries and the increment by hand make three. The float query adds none, which is
  // how its lock differs from theirs.
  EXPECT_EQ(stamp, first + 3);
  EXPECT_TRUE(c.ctx.new_state & STATE_TEXTURE_OBJECT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
