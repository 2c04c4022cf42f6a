// Sampling each kind of texture target, integer textures, depth comparison, and images written by compute shaders.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

// Draws with shaders that make one texture lookup each and compares the pixel read back with a
// known colour. Three tables hold GLSL lookup expressions; a test splices each row's expression
// into a fragment shader, fills a texture whose texels tell their own position or hold a known
// depth, then calls cover() and centre(). The sampler uniforms are never set, so they keep the
// value 0, and the texture under test must be bound on unit 0 when cover() runs. The compute test
// alone goes another way, reading its texture through a framebuffer.
constexpr rgba8 red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};

// A target, how to fill it with one colour per face or layer, and the lookup that should find `expected`.
struct target_case {
  const char* what;
  GLenum target;
  // Follows "uniform highp" in the shader. The precision is spelled out because GLSL ES gives most
  // sampler types, such as sampler3D and sampler2DArray, no default one.
  const char* sampler;
  const char* lookup;  // of `image`
  rgba8 expected;
};

// Expected colours follow from the index modulo 3: +Y is face 2, so blue; -X is face 1, so green;
// -Z is face 5, and 5 % 3 = 2, so blue. An array layer is rounded to the nearest, so 1.2 gives
// layer 1, whereas a 3-D coordinate is scaled by the depth, so 0.1 * 3 = 0.3 falls in slice 0.
const target_case target_cases[] = {
    {"cube map +Y face", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(0.0, 1.0, 0.0))", blue},
    {"cube map -X face", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(-1.0, 0.1, 0.0))", green},
    {"cube map -Z face", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(0.1, 0.0, -1.0))", blue},
    {"2-D array layer 2", GL_TEXTURE_2D_ARRAY, "sampler2DArray", "texture(image, vec3(0.5, 0.5, 2.0))", blue},
    {"2-D array layer 1", GL_TEXTURE_2D_ARRAY, "sampler2DArray", "texture(image, vec3(0.5, 0.5, 1.2))", green},
    {"3-D slice 0", GL_TEXTURE_3D, "sampler3D", "texture(image, vec3(0.5, 0.5, 0.1))", red},
    {"3-D texel fetch of slice 2", GL_TEXTURE_3D, "sampler3D", "texelFetch(image, ivec3(1, 1, 2), 0)", blue},
};

// Layer, slice or face number i is {red, green, blue}[i % 3].
void fill(GLenum target) {
  constexpr int size = 2;
  const rgba8 colours[] = {red, green, blue};
  const auto layer = [&](int i) { return std::vector<rgba8>(size * size, colours[i % 3]); };
  // Only level 0 is given below. The default minifying filter uses mipmaps, with which the texture
  // would be incomplete and read as black.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A cube map is uploaded as six separate square images. Their targets are consecutive
  // enumerants, so adding the face number to +X reaches each of them.
  if (target == GL_TEXTURE_CUBE_MAP) {
    // +X, -X, +Y, -Y, +Z, -Z.
    for (int face = 0; face < 6; ++face)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   layer(face).data());
    return;
  }
  // The other two targets take their three layers in one upload, one after the other without gaps:
  // 3 layers of 4 texels, 12 in all.
  std::vector<rgba8> all;
  for (int i = 0; i < 3; ++i) {
    const std::vector<rgba8> one = layer(i);
    all.insert(all.end(), one.begin(), one.end());
  }
  glTexImage3D(target, 0, GL_RGBA8, size, size, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
}

using texture_targets = on_each_context;

TEST_P(texture_targets, find_the_face_layer_or_slice_that_a_lookup_addresses) {
  for (const target_case& row : target_cases) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(row.target, texture);
    fill(row.target);
    // The layout of the table's strings matters here: the sampler type ends up in the declaration
    // of `image`, and the lookup must give a vec4, since it is assigned to `result` as it stands.
    const GLuint program = covering_program(std::string("uniform highp ") + row.sampler + " image;\n" +
                                            "out vec4 result;\nvoid main() { result = " + row.lookup + "; }");
    glUseProgram(program);
    cover();
    EXPECT_EQ(centre(), row.expected) << row.what;
    // Reading the error also clears it, so an error is charged to the row that raised it and not
    // to the next.
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    // The program is still current, so GL only marks it for deletion and frees it once another
    // program takes its place. Deleting the bound texture sets its binding back to 0.
    glDeleteProgram(program);
    glDeleteTextures(1, &texture);
  }
}

TEST_P(texture_targets, return_integer_texels_unconverted) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // 70000 does not fit in 16 bits, so a texel narrowed on its way would differ, and four different
  // values show up swapped channels.
  const GLuint texel[] = {70000, 2, 3, 4};
  // An integer internal format accepts only the _INTEGER pixel formats; plain GL_RGBA would raise
  // an error.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texel);
  // Integer texels can't be filtered: with a linear filter the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The comparison is made in the shader because 70000 could not be written to a normalized colour
  // surface and read back. Green means that all four components matched, red that at least one did
  // not.
  const GLuint program = covering_program(R"(
uniform highp usampler2D image;
out vec4 result;
void main() {
  uvec4 t = texture(image, vec2(0.5));
  result = t == uvec4(70000u, 2u, 3u, 4u) ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
})");
  glUseProgram(program);
  cover();
  EXPECT_EQ(centre(), green);
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
}

// A shadow sampler compares the reference with the stored depth by the texture's compare function.
TEST_P(texture_targets, compare_depth_by_the_compare_function) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // 0.5 is exact in a 32-bit float, and the references below lie well to either side of it, so
  // rounding can't decide a comparison.
  const GLfloat depth = 0.5f;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A shadow sampler gives undefined results on a depth texture whose compare mode is off.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  const GLuint program = covering_program(R"(
uniform highp sampler2DShadow image;
uniform float reference;
out vec4 result;
void main() { result = vec4(texture(image, vec3(0.5, 0.5, reference))); })");
  glUseProgram(program);
  // The reference is the left operand: LEQUAL at 0.25 asks whether 0.25 <= 0.5, which holds and
  // gives 1.0, or 255. NEVER is tried at a reference that LEQUAL would pass and ALWAYS at one that
  // it would fail, so a function mistaken for LEQUAL shows.
  struct {
    GLenum function;
    float reference;
    GLubyte expected;
  } const cases[] = {{GL_LEQUAL, 0.25f, 255}, {GL_LEQUAL, 0.75f, 0}, {GL_GREATER, 0.75f, 255},
                     {GL_GREATER, 0.25f, 0},  {GL_NEVER, 0.25f, 0},  {GL_ALWAYS, 0.75f, 255}};
  for (const auto& row : cases) {
    // The compare function belongs to the texture, not to the program, so one program serves every
    // row.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, row.function);
    glUniform1f(glGetUniformLocation(program, "reference"), row.reference);
    cover();
    // One channel is enough, as the shader spreads the single result over all four. The hex flag
    // changes only how the function prints, not the reference.
    EXPECT_EQ(centre().r, row.expected) << std::hex << "function 0x" << row.function << " at " << row.reference;
  }
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
}

TEST_P(texture_targets, hold_what_a_compute_shader_stores_through_an_image) {
  // Versions are written as major times ten plus minor: compute shaders came with ES 3.1 and
  // desktop GL 4.3.
  if (kind().is_es() ? kind().version < 31 : kind().version < 43) GTEST_SKIP() << "no compute shaders";
  constexpr int size = 4;
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Storage is made immutable because ES refuses to bind a texture without it as an image.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, size, size);
  // Image unit 0 is the one that `binding = 0` names in the shader, and the format here must agree
  // with its r32ui qualifier.
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
  const std::string header = kind().is_es() ? shader_header() : "#version 430 core\n";
  // Each texel gets a value of its own that tells its position: (3, 2) gets 3 + 10 * 2 = 23, while
  // (2, 3) gets 32, so exchanged axes are noticed.
  const GLuint program = build_program({{GL_COMPUTE_SHADER, header + R"(
layout(local_size_x = 4, local_size_y = 4) in;
layout(r32ui, binding = 0) writeonly uniform highp uimage2D image;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  imageStore(image, at, uvec4(uint(at.x + 10 * at.y)));
})"}});
  glUseProgram(program);
  // One group of 4 by 4 invocations covers the texture exactly. If `size` changes, the local size
  // in the shader or the number of groups must change with it.
  glDispatchCompute(1, 1, 1);
  // Image stores are not ordered with later commands by themselves. The barrier names the
  // framebuffer because that is how the texels are read next; without it glReadPixels could see
  // old contents.
  glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);

  // ES has no glGetTexImage, so the texture is attached to a framebuffer and read from there.
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Four integers per texel although the texture has only red, because GL_RGBA_INTEGER with
  // GL_UNSIGNED_INT is the pair that ES accepts for any unsigned integer buffer. Red of texel (3,
  // 2) is at (2 * 4 + 3) * 4 = 44.
  std::vector<GLuint> texels(size * size * 4);
  glReadPixels(0, 0, size, size, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texels.data());
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) EXPECT_EQ(texels[(y * size + x) * 4], GLuint(x + 10 * y)) << x << ", " << y;
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
}

// textureProj and its variants divide the coordinates, and a shadow sampler's reference, by the last component: a
// lookup at (s, t, r) q finds the texel at (s, t, r). Texel (x, y, z) of the colour textures holds 64 times x, y and z
// in red, green and blue; the depth texture holds 0.5.
struct projection_case {
  const char* what;
  // Set for the 1-D and rectangle samplers, which GLSL ES lacks.
  bool desktop_only;
  GLenum target;
  const char* sampler;
  const char* lookup;  // of `image` and `q`
  rgba8 expected;
};

// With four texels a side, 0.6 * 4 = 2.4 and 0.3 * 4 = 1.2 find texel (2, 1), hence {128, 64, 0}.
// Offsets count in texels and are added after the division: (0.3, 0.3) is texel (1, 1), and with
// (1, 2) it becomes (2, 3). Rectangle coordinates are in texels already, so 2.5 is the centre of
// texel 2. Components such as 9.0, 5.0 and 7.0 stand where the lookup must ignore them. A failed
// shadow comparison gives 0 in alpha too.
const projection_case projection_cases[] = {
    {"2-D from a vec3",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureProj(image, vec3(0.6, 0.3, 1.0) * q)",
     {128, 64, 0, 255}},
    {"2-D from a vec4, z ignored",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureProj(image, vec4(0.6 * q, 0.3 * q, 9.0, q))",
     {128, 64, 0, 255}},
    {"2-D at a level",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureProjLod(image, vec3(0.1, 0.9, 1.0) * q, 0.0)",
     {0, 192, 0, 255}},
    {"2-D with an offset",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureProjOffset(image, vec3(0.3, 0.3, 1.0) * q, ivec2(1, 2))",
     {128, 192, 0, 255}},
    {"2-D with gradients",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureProjGrad(image, vec4(0.9 * q, 0.6 * q, 0.0, q), vec2(0.0), vec2(0.0))",
     {192, 128, 0, 255}},
    {"3-D", false, GL_TEXTURE_3D, "sampler3D", "textureProj(image, vec4(0.6, 0.3, 0.8, 1.0) * q)", {128, 64, 192, 255}},
    {"shadow, reference below",
     false,
     GL_TEXTURE_2D,
     "sampler2DShadow",
     "vec4(textureProj(image, vec4(0.5, 0.5, 0.4, 1.0) * q))",
     {255, 255, 255, 255}},
    {"shadow, reference above",
     false,
     GL_TEXTURE_2D,
     "sampler2DShadow",
     "vec4(textureProj(image, vec4(0.5, 0.5, 0.6, 1.0) * q))",
     {0, 0, 0, 0}},
    {"1-D from a vec2", true, GL_TEXTURE_1D, "sampler1D", "textureProj(image, vec2(0.6, 1.0) * q)", {128, 0, 0, 255}},
    {"1-D from a vec4",
     true,
     GL_TEXTURE_1D,
     "sampler1D",
     "textureProj(image, vec4(0.3 * q, 5.0, 7.0, q))",
     {64, 0, 0, 255}},
    {"rectangle",
     true,
     GL_TEXTURE_RECTANGLE,
     "sampler2DRect",
     "textureProj(image, vec3(2.5, 1.5, 1.0) * q)",
     {128, 64, 0, 255}},
    {"rectangle shadow",
     true,
     GL_TEXTURE_RECTANGLE,
     "sampler2DRectShadow",
     "vec4(textureProj(image, vec4(2.5, 1.5, 0.4, 1.0) * q))",
     {255, 255, 255, 255}},
    {"1-D shadow",
     true,
     GL_TEXTURE_1D,
     "sampler1DShadow",
     "vec4(textureProj(image, vec4(0.5, 0.0, 0.6, 1.0) * q))",
     {0, 0, 0, 0}},
};

TEST_P(texture_targets, project_the_coordinates_of_each_sampler_kind) {
  constexpr int size = 4;
  for (const projection_case& row : projection_cases) {
    if (row.desktop_only && kind().is_es()) continue;
    // The sampler's type name decides whether the texture is made with depths or colours, so a row
    // needs no separate flag.
    const bool shadow = std::string_view(row.sampler).ends_with("Shadow");
    const GLuint program =
        covering_program("uniform highp " + std::string(row.sampler) +
                         " image;\nuniform float q;\nout vec4 result;\nvoid main() { result = " + row.lookup + "; }\n");
    // A shader that fails to build ends the whole test here, leaving the later rows untried; a
    // wrong colour lets them go on.
    ASSERT_NE(program, 0u) << row.what;
    glUseProgram(program);
    // Any q other than 1 shows a missing division. At 2.5 an undivided 0.3 would become 0.75 and
    // find texel 3 instead of 1, and an undivided reference of 0.4 would become 1.0 and fail
    // against 0.5.
    glUniform1f(glGetUniformLocation(program, "q"), 2.5f);
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(row.target, texture);
    // Dimensions that the target lacks count as 1, so the loops below make just as many texels as
    // the upload reads.
    const int height = row.target == GL_TEXTURE_1D ? 1 : size, depth = row.target == GL_TEXTURE_3D ? size : 1;
    if (shadow) {
      // No depth factor is needed, since no shadow row uses a 3-D texture.
      const std::vector<float> depths(size_t(size) * size_t(height), 0.5f);
      if (row.target == GL_TEXTURE_1D)
        glTexImage1D(row.target, 0, GL_DEPTH_COMPONENT32F, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
      else
        glTexImage2D(row.target, 0, GL_DEPTH_COMPONENT32F, size, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     depths.data());
      glTexParameteri(row.target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glTexParameteri(row.target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    } else {
      // x runs fastest, then y, then z, the order in which GL reads the texels. The largest value
      // is 64 * 3 = 192; a fifth texel a side would wrap to 0 and look like the first.
      std::vector<rgba8> texels;
      for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < size; ++x)
            texels.push_back({std::uint8_t(64 * x), std::uint8_t(64 * y), std::uint8_t(64 * z), 255});
      if (row.target == GL_TEXTURE_3D)
        glTexImage3D(row.target, 0, GL_RGBA8, size, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      else if (row.target == GL_TEXTURE_1D)
        glTexImage1D(row.target, 0, GL_RGBA8, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      else
        glTexImage2D(row.target, 0, GL_RGBA8, size, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    // This also replaces the mipmapped default of the 1-D, 2-D and 3-D targets, and keeps a lookup
    // between centres from blending texels.
    for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
      glTexParameteri(row.target, parameter, GL_NEAREST);
    glTexParameteri(row.target, GL_TEXTURE_MAX_LEVEL, 0);
    cover();
    EXPECT_EQ(centre(), row.expected) << row.what;
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
  }
}

// The other lookup functions, each reading its own arguments: offsets, gradients, fetch offsets, the gathered component
// and the shadow reference in the component that follows the coordinates (never before the third) or in its own
// parameter. The colour texture is that of the projections; every depth texture holds 0.5 and compares by LEQUAL.
struct lookup_case {
  const char* what;
  bool desktop_only;
  GLenum target;
  const char* sampler;
  // Shadow lookups that return a single float are wrapped in vec4() to fit, while a shadow gather
  // already gives four results.
  const char* lookup;  // of `image`, giving a vec4
  rgba8 expected;
};

// The first row goes from 0.1 * 4 = 0.4, texel (0, 0), by the offset (2, 1) to {128, 64, 0}. The
// size row gives 4 / 16 = 0.25, or 64, and 4 / 4 = 1, or 255. A gather at 0.5 takes columns and
// rows 1 and 2, so red reads 64, 128, 128, 64. Where the array shadow fails, the layer is 0.4 and
// the reference 0.6: taking the layer for the reference would pass.
const lookup_case lookup_cases[] = {
    {"offset", false, GL_TEXTURE_2D, "sampler2D", "textureOffset(image, vec2(0.1), ivec2(2, 1))", {128, 64, 0, 255}},
    {"level and offset",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureLodOffset(image, vec2(0.6, 0.1), 0.0, ivec2(1, 3))",
     {192, 192, 0, 255}},
    {"gradients",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureGrad(image, vec2(0.9, 0.6), vec2(0.0), vec2(0.0))",
     {192, 128, 0, 255}},
    {"gradients and offset",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureGradOffset(image, vec2(0.1, 0.6), vec2(0.0), vec2(0.0), ivec2(3, -2))",
     {192, 0, 0, 255}},
    {"fetch with an offset",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "texelFetchOffset(image, ivec2(1, 0), 0, ivec2(1, 2))",
     {128, 128, 0, 255}},
    {"size",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "vec4(vec2(textureSize(image, 0)) / vec2(16.0, 4.0), 0.0, 1.0)",
     {64, 255, 0, 255}},
    // A gather takes texels (0, 1), (1, 1), (1, 0) and (0, 0) of the four around the coordinate.
    {"gather of red", false, GL_TEXTURE_2D, "sampler2D", "textureGather(image, vec2(0.5))", {64, 128, 128, 64}},
    {"gather of green", false, GL_TEXTURE_2D, "sampler2D", "textureGather(image, vec2(0.5), 1)", {128, 128, 64, 64}},
    {"gather of alpha", false, GL_TEXTURE_2D, "sampler2D", "textureGather(image, vec2(0.5), 3)", {255, 255, 255, 255}},
    {"gather with an offset",
     false,
     GL_TEXTURE_2D,
     "sampler2D",
     "textureGatherOffset(image, vec2(0.25), ivec2(1), 0)",
     {64, 128, 128, 64}},
    {"shadow gather",
     false,
     GL_TEXTURE_2D,
     "sampler2DShadow",
     "textureGather(image, vec2(0.5), 0.4)",
     {255, 255, 255, 255}},
    {"shadow gather failing",
     false,
     GL_TEXTURE_2D,
     "sampler2DShadow",
     "textureGather(image, vec2(0.5), 0.6)",
     {0, 0, 0, 0}},
    {"2-D shadow with an offset",
     false,
     GL_TEXTURE_2D,
     "sampler2DShadow",
     "vec4(textureOffset(image, vec3(0.5, 0.5, 0.4), ivec2(1)))",
     {255, 255, 255, 255}},
    {"2-D array shadow, reference in w",
     false,
     GL_TEXTURE_2D_ARRAY,
     "sampler2DArrayShadow",
     "vec4(texture(image, vec4(0.5, 0.5, 1.0, 0.4)))",
     {255, 255, 255, 255}},
    {"2-D array shadow, reference in w failing",
     false,
     GL_TEXTURE_2D_ARRAY,
     "sampler2DArrayShadow",
     "vec4(texture(image, vec4(0.5, 0.5, 0.4, 0.6)))",
     {0, 0, 0, 0}},
    {"2-D array shadow with gradients",
     false,
     GL_TEXTURE_2D_ARRAY,
     "sampler2DArrayShadow",
     "vec4(textureGrad(image, vec4(0.5, 0.5, 1.0, 0.6), vec2(0.0), vec2(0.0)))",
     {0, 0, 0, 0}},
    {"1-D shadow, y ignored",
     true,
     GL_TEXTURE_1D,
     "sampler1DShadow",
     "vec4(texture(image, vec3(0.5, 9.0, 0.4)))",
     {255, 255, 255, 255}},
    {"1-D shadow, y ignored, failing",
     true,
     GL_TEXTURE_1D,
     "sampler1DShadow",
     "vec4(texture(image, vec3(0.5, 0.0, 0.6)))",
     {0, 0, 0, 0}},
    {"1-D array shadow at a level",
     true,
     GL_TEXTURE_1D_ARRAY,
     "sampler1DArrayShadow",
     "vec4(textureLod(image, vec3(0.5, 1.0, 0.4), 0.0))",
     {255, 255, 255, 255}},
};

// Four texels a side; two layers where the target has layers.
void fill_lookup_texture(GLenum target, bool shadow) {
  constexpr int size = 4;
  // A 1-D array is uploaded as a 2-D image whose rows are its layers, so its two layers appear
  // here as a height of 2.
  const int height = target == GL_TEXTURE_1D ? 1 : target == GL_TEXTURE_1D_ARRAY ? 2 : size;
  const int layers = target == GL_TEXTURE_2D_ARRAY ? 2 : 1;
  const GLenum format = shadow ? GL_DEPTH_COMPONENT : GL_RGBA, type = shadow ? GL_FLOAT : GL_UNSIGNED_BYTE;
  const GLint internal_format = shadow ? GL_DEPTH_COMPONENT32F : GL_RGBA8;
  // Sized for the largest shape too: a 2-D array reads 4 * 4 * 2 = 32 depths.
  const std::vector<float> depths(size_t(size * height * layers), 0.5f);
  // Colours are made for a single layer, which is enough because the table reads its array targets
  // through shadow samplers only. A colour row on a 2-D array would need texels for both layers.
  std::vector<rgba8> texels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < size; ++x) texels.push_back({std::uint8_t(64 * x), std::uint8_t(64 * y), 0, 255});
  // The cast gives both arms of the conditional a common type. The pointer is good only while both
  // vectors live, which they do until the upload has copied the data.
  const void* data = shadow ? static_cast<const void*>(depths.data()) : texels.data();
  if (target == GL_TEXTURE_1D)
    glTexImage1D(target, 0, internal_format, size, 0, format, type, data);
  else if (target == GL_TEXTURE_2D_ARRAY)
    glTexImage3D(target, 0, internal_format, size, height, layers, 0, format, type, data);
  else
    glTexImage2D(target, 0, internal_format, size, height, 0, format, type, data);
  // The compare state is set for depth textures only; the colour ones are read by ordinary
  // samplers.
  if (shadow) {
    glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  }
  for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
    glTexParameteri(target, parameter, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

TEST_P(texture_targets, read_offsets_gradients_components_and_references_where_each_lookup_has_them) {
  for (const lookup_case& row : lookup_cases) {
    if (row.desktop_only && kind().is_es()) continue;
    const std::string_view lookup = row.lookup;
    // Gathers came with GLSL 4.00 (ES 3.10).
    const int version = lookup.starts_with("textureGather") ? 40 : 33;
    // The number compared is the one that covering_program gets below, so a desktop context too
    // old for a gather still runs the other rows if it has 3.3.
    if (!kind().is_es() && kind().version < version) continue;
    const GLuint program =
        covering_program("uniform highp " + std::string(row.sampler) +
                             " image;\nout vec4 result;\nvoid main() { result = " + row.lookup + "; }\n",
                         version);
    ASSERT_NE(program, 0u) << row.what;
    glUseProgram(program);
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(row.target, texture);
    // Works on the texture bound to the target, so it must come after glBindTexture and before
    // cover().
    fill_lookup_texture(row.target, std::string_view(row.sampler).ends_with("Shadow"));
    cover();
    EXPECT_EQ(centre(), row.expected) << row.what;
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
  }
}

// GoogleTest runs a TEST_P only for the parameters of an instantiation, so the tests above depend
// on this line, and the name must be the one that they use as their suite.
INSTANTIATE_ON_EACH_CONTEXT(texture_targets);

}  // namespace
}  // namespace brelind
