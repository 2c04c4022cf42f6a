// Texture formats decoded by the sampler, and the filters and wrap modes that choose and weigh texels.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "conformance_context.h"

namespace brelind {

namespace {

// One texel of each format, as the application gives it, and what sampling it writes to an RGBA8 surface.
struct format_case {
  const char* what;
  GLenum internal_format, format, type;
  std::vector<std::uint8_t> texel;
  rgba8 expected;
};

const format_case format_cases[] = {
    {"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {255, 128, 0, 64}, {255, 128, 0, 64}},
    {"RGB8", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, {1, 2, 3}, {1, 2, 3, 255}},
    {"RG8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {10, 250}, {10, 250, 0, 255}},
    {"R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, {200}, {200, 0, 0, 255}},
    {"RGB565", GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, bytes<std::uint16_t>({0xF800}), {255, 0, 0, 255}},
    {"RGBA4", GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, bytes<std::uint16_t>({0x0F0F}), {0, 255, 0, 255}},
    {"RGB5_A1", GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, bytes<std::uint16_t>({0x07C1}), {0, 255, 0, 255}},
    {"RGB10_A2",
     GL_RGB10_A2,
     GL_RGBA,
     GL_UNSIGNED_INT_2_10_10_10_REV,
     bytes<std::uint32_t>({0xC00003FF}),
     {255, 0, 0, 255}},
    {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, {188, 0, 255, 255}, {128, 0, 255, 255}},
    {"RGBA8_SNORM", GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, {127, 0x81, 64, 127}, {255, 0, 129, 255}},
    {"RGBA16F",
     GL_RGBA16F,
     GL_RGBA,
     GL_HALF_FLOAT,
     bytes<std::uint16_t>({0x3C00, 0x3800, 0, 0x3C00}),
     {255, 128, 0, 255}},
    {"RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, bytes<float>({0.25f, 0.5f, 0.75f, 1}), {64, 128, 191, 255}},
    {"R32F", GL_R32F, GL_RED, GL_FLOAT, bytes<float>({0.5f}), {128, 0, 0, 255}},
    {"R11F_G11F_B10F", GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT, bytes<float>({1, 0.5f, 0.25f}), {255, 128, 64, 255}},
    {"RGB9_E5", GL_RGB9_E5, GL_RGB, GL_FLOAT, bytes<float>({1, 0.5f, 0.25f}), {255, 128, 64, 255}},
};

constexpr rgba8 red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255}, white = {255, 255, 255, 255},
                border = {0, 0, 255, 128};

// A 2x2 texture: red and green in the first row, blue and white in the second.
struct sampling_case {
  const char* what;
  GLenum wrap, filter;
  float s, t;
  rgba8 expected;
  bool needs_border = false;
};

const sampling_case sampling_cases[] = {
    {"nearest within", GL_REPEAT, GL_NEAREST, 0.75f, 0.75f, white},
    {"repeated past the right", GL_REPEAT, GL_NEAREST, 1.25f, 0.25f, red},
    {"repeated past the left", GL_REPEAT, GL_NEAREST, -0.25f, 0.25f, green},
    {"clamped past the right", GL_CLAMP_TO_EDGE, GL_NEAREST, 1.25f, 0.25f, green},
    {"clamped past the left", GL_CLAMP_TO_EDGE, GL_NEAREST, -0.25f, 0.75f, blue},
    {"mirrored past the right", GL_MIRRORED_REPEAT, GL_NEAREST, 1.25f, 0.25f, green},
    {"mirrored past the left", GL_MIRRORED_REPEAT, GL_NEAREST, -0.25f, 0.25f, red},
    {"bordered past the left", GL_CLAMP_TO_BORDER, GL_NEAREST, -0.25f, 0.25f, border, true},
    {"linear at a texel's centre", GL_CLAMP_TO_EDGE, GL_LINEAR, 0.25f, 0.25f, red},
    {"linear among four", GL_CLAMP_TO_EDGE, GL_LINEAR, 0.5f, 0.5f, {128, 128, 128, 255}},
    {"linear across the repeated edge", GL_REPEAT, GL_LINEAR, 0, 0.25f, {128, 128, 0, 255}},
    {"linear at the clamped edge", GL_CLAMP_TO_EDGE, GL_LINEAR, 0, 0.25f, red},
    {"linear into the border", GL_CLAMP_TO_BORDER, GL_LINEAR, 0, 0.25f, {128, 0, 128, 192}, true},
};

class texturing : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    if (HasFatalFailure()) return;
    program_ = covering_program(R"(
uniform sampler2D image;
uniform vec2 coordinate;
out vec4 result;
void main() { result = texture(image, coordinate); })");
    glUseProgram(program_);
    coordinate_ = glGetUniformLocation(program_, "coordinate");
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  void TearDown() override {
    glDeleteTextures(1, &texture_);
    glDeleteProgram(program_);
    on_each_context::TearDown();
  }

  rgba8 sample(float s, float t) const {
    glUniform2f(coordinate_, s, t);
    cover();
    return centre();
  }

  bool has_border() const { return !kind().is_es() || kind().version >= 32; }

  GLuint program_ = 0, texture_ = 0;
  GLint coordinate_ = -1;
};

TEST_P(texturing, decodes_each_format_to_the_value_that_it_was_given) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (const format_case& row : format_cases) {
    glTexImage2D(GL_TEXTURE_2D, 0, row.internal_format, 1, 1, 0, row.format, row.type, row.texel.data());
    ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    const rgba8 pixel = sample(0.5f, 0.5f);
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
}

TEST_P(texturing, chooses_and_weighs_texels_as_the_filter_and_wrap_mode_say) {
  const rgba8 texels[] = {red, green, blue, white};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  const float border_colour[] = {0, 0, 1, 0.5f};
  if (has_border()) glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border_colour);
  for (const sampling_case& row : sampling_cases) {
    if (row.needs_border && !has_border()) continue;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, row.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, row.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, row.filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, row.filter);
    const rgba8 pixel = sample(row.s, row.t);
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// Each level of a mipmap is chosen by the level of detail that textureLod asks for.
TEST_P(texturing, takes_the_mipmap_level_that_the_level_of_detail_selects) {
  const GLuint program = covering_program(R"(
uniform sampler2D image;
uniform float lod;
out vec4 result;
void main() { result = textureLod(image, vec2(0.5), lod); })");
  glUseProgram(program);
  const rgba8 levels[] = {red, green, blue};
  for (int level = 0; level < 3; ++level) {
    const int size = 4 >> level;
    const std::vector<rgba8> texels(size * size, levels[level]);
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (int level = 0; level < 3; ++level) {
    glUniform1f(glGetUniformLocation(program, "lod"), float(level));
    cover();
    EXPECT_EQ(centre(), levels[level]) << "level " << level;
  }
  // Between levels 0 and 1, a linear mipmap filter blends the two.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  glUniform1f(glGetUniformLocation(program, "lod"), 0.5f);
  cover();
  EXPECT_TRUE(near(centre(), {128, 128, 0, 255})) << centre();
  // A base level above zero hides the levels below it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  glUniform1f(glGetUniformLocation(program, "lod"), 0);
  cover();
  EXPECT_EQ(centre(), green);
  glDeleteProgram(program);
}

// An incomplete texture reads as (0, 0, 0, 1) in the numeric type of the sampler that reads it: integer 1 for alpha
// through an integer sampler, not the bits of 1.0. Each channel is white where its sampler read exactly that.
TEST_P(texturing, an_incomplete_texture_reads_opaque_black_of_the_samplers_type) {
  const GLuint program = covering_program(R"(
uniform highp isampler2D integers;
uniform highp usampler2DArray unsigned_integers;
uniform sampler2D floats;
out vec4 result;
void main() {
  bool i = texture(integers, vec2(0.5)) == ivec4(0, 0, 0, 1);
  bool u = texelFetch(unsigned_integers, ivec3(0), 0) == uvec4(0u, 0u, 0u, 1u);
  bool f = texture(floats, vec2(0.5)) == vec4(0.0, 0.0, 0.0, 1.0);
  result = vec4(i, u, f, 1.0);
})");
  glUseProgram(program);
  // Unit 0 holds the fixture's texture without images; the others their targets' default textures, as empty.
  glUniform1i(glGetUniformLocation(program, "integers"), 0);
  glUniform1i(glGetUniformLocation(program, "unsigned_integers"), 1);
  glUniform1i(glGetUniformLocation(program, "floats"), 2);
  cover();
  EXPECT_EQ(centre(), white);
  glDeleteProgram(program);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// One channel block of RGTC: two end points and a code for each of the 16 texels, codes 0 to 7 twice over.
struct channel_block {
  int first, second;
};

std::uint64_t encode(channel_block block) {
  std::uint64_t bits = std::uint8_t(block.first) | std::uint64_t(std::uint8_t(block.second)) << 8;
  for (unsigned texel = 0; texel < 16; ++texel) bits |= std::uint64_t(texel % 8) << (16 + 3 * texel);
  return bits;
}

// A code's value as the standard derives it from the end points, in the channel's integer steps, the fraction cut
// toward zero.
int decoded(channel_block block, unsigned code, bool is_signed) {
  const int a = block.first, b = block.second;
  if (code < 2) return code ? b : a;
  if (a > b) return (a * int(8 - code) + b * int(code - 1)) / 7;
  if (code < 6) return (a * int(6 - code) + b * int(code - 1)) / 5;
  return code == 6 ? (is_signed ? -127 : 0) : (is_signed ? 127 : 255);
}

struct rgtc_case {
  const char* what;
  GLenum internal_format;
  bool is_signed;
  channel_block red, green;
  unsigned channels;
};

const rgtc_case rgtc_cases[] = {
    {"RGTC1", GL_COMPRESSED_RED_RGTC1, false, {200, 13}, {}, 1},
    {"RGTC1, six values", GL_COMPRESSED_RED_RGTC1, false, {17, 250}, {}, 1},
    {"signed RGTC1", GL_COMPRESSED_SIGNED_RED_RGTC1, true, {49, -20}, {}, 1},
    {"signed RGTC1, six values", GL_COMPRESSED_SIGNED_RED_RGTC1, true, {-100, 73}, {}, 1},
    {"RGTC2", GL_COMPRESSED_RG_RGTC2, false, {201, 14}, {9, 240}, 2},
    {"signed RGTC2", GL_COMPRESSED_SIGNED_RG_RGTC2, true, {55, -61}, {-3, 118}, 2},
    {"signed RGTC2 of negative end points", GL_COMPRESSED_SIGNED_RG_RGTC2, true, {-5, -90}, {-120, -7}, 2},
};

// Every code of a block, in each format of the family; signed values are drawn moved into the unsigned range.
TEST_P(texturing, decodes_every_code_of_an_rgtc_block_as_the_standard_derives_it) {
  if (kind().is_es() && !has_extension("GL_EXT_texture_compression_rgtc")) GTEST_SKIP() << "no RGTC";
  const GLuint program = covering_program(R"(
uniform sampler2D image;
uniform bool is_signed;
out vec4 result;
void main() {
  vec4 texel = texelFetch(image, ivec2(gl_FragCoord.xy) % 4, 0);
  result = is_signed ? (texel * 127.0 + 128.0) / 255.0 : texel;
})");
  glUseProgram(program);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (const rgtc_case& row : rgtc_cases) {
    const std::uint64_t blocks[2] = {encode(row.red), encode(row.green)};
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, row.internal_format, 4, 4, 0, GLsizei(8 * row.channels), blocks);
    ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    glUniform1i(glGetUniformLocation(program, "is_signed"), row.is_signed);
    cover();
    rgba8 pixels[16];
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    const int offset = row.is_signed ? 128 : 0;
    for (unsigned texel = 0; texel < 16; ++texel) {
      const int red = decoded(row.red, texel % 8, row.is_signed) + offset;
      EXPECT_EQ(int(pixels[texel].r), red) << row.what << ", texel " << texel;
      if (row.channels == 2)
        EXPECT_EQ(int(pixels[texel].g), decoded(row.green, texel % 8, row.is_signed) + offset)
            << row.what << ", texel " << texel;
    }
  }
  glDeleteProgram(program);
}

// A compressed format of 4x4 blocks, and what offers it: a desktop version or extension, an ES extension.
struct compressed_format_case {
  const char* what;
  GLenum internal_format;
  GLsizei block_bytes;
  int desktop_version;
  const char* desktop_extension;
  const char* es_extension;  // none if every ES context offers it
};

const compressed_format_case compressed_format_cases[] = {
    {"ETC2 RGBA8 with EAC alpha", GL_COMPRESSED_RGBA8_ETC2_EAC, 16, 43, "GL_ARB_ES3_compatibility", nullptr},
    {"RGTC1", GL_COMPRESSED_RED_RGTC1, 8, 30, nullptr, "GL_EXT_texture_compression_rgtc"},
    {"signed RGTC2", GL_COMPRESSED_SIGNED_RG_RGTC2, 16, 30, nullptr, "GL_EXT_texture_compression_rgtc"},
};

// Each command that makes a compressed image of a texture's level, given its size in bytes and no data.
struct compressed_image_command {
  const char* what;
  GLenum target, binding;
  GLsizei layers;
  void (*make)(GLuint texture, GLenum target, GLenum format, GLsizei size, GLsizei layers, GLsizei image_size);
  bool needs_direct_state_access = false;
};

const compressed_image_command compressed_image_commands[] = {
    {"glCompressedTexImage2D", GL_TEXTURE_2D, GL_TEXTURE_2D, 1,
     [](GLuint, GLenum target, GLenum format, GLsizei size, GLsizei, GLsizei image_size) {
       glCompressedTexImage2D(target, 0, format, size, size, 0, image_size, nullptr);
     }},
    {"glCompressedTexImage2D of a cube map face", GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP, 1,
     [](GLuint, GLenum target, GLenum format, GLsizei size, GLsizei, GLsizei image_size) {
       glCompressedTexImage2D(target, 0, format, size, size, 0, image_size, nullptr);
     }},
    {"glCompressedTexImage3D", GL_TEXTURE_2D_ARRAY, GL_TEXTURE_2D_ARRAY, 3,
     [](GLuint, GLenum target, GLenum format, GLsizei size, GLsizei layers, GLsizei image_size) {
       glCompressedTexImage3D(target, 0, format, size, size, layers, 0, image_size, nullptr);
     }},
    {"glCompressedTextureImage2DEXT", GL_TEXTURE_2D, GL_TEXTURE_2D, 1,
     [](GLuint texture, GLenum target, GLenum format, GLsizei size, GLsizei, GLsizei image_size) {
       glCompressedTextureImage2DEXT(texture, target, 0, format, size, size, 0, image_size, nullptr);
     },
     true},
};

// A compressed image given without data and without an unpack buffer is made, its contents undefined, and no error
// is raised: the level is complete for later uploads, whose own errors are then the ones recorded.
TEST_P(texturing, makes_a_compressed_image_given_no_data) {
  constexpr GLsizei size = 18, blocks_across = (size + 3) / 4;
  for (const compressed_format_case& format : compressed_format_cases) {
    const bool offered = kind().is_es() ? !format.es_extension || has_extension(format.es_extension)
                                        : kind().version >= format.desktop_version ||
                                              (format.desktop_extension && has_extension(format.desktop_extension));
    if (!offered) continue;
    for (const compressed_image_command& command : compressed_image_commands) {
      if (command.needs_direct_state_access && !has_extension("GL_EXT_direct_state_access")) continue;
      const std::string what = std::string(format.what) + " by " + command.what;
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(command.binding, texture);
      const GLsizei image_size = blocks_across * blocks_across * format.block_bytes * command.layers;
      command.make(texture, command.target, format.internal_format, size, command.layers, image_size);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << what;
      GLint width = 0, compressed = 0;
      glGetTexLevelParameteriv(command.target, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(command.target, 0, GL_TEXTURE_COMPRESSED, &compressed);
      EXPECT_EQ(width, size) << what;
      EXPECT_EQ(compressed, GL_TRUE) << what;
      // One block of data into the level that was made, and one at an offset off the block grid.
      const std::vector<std::uint8_t> block(size_t(format.block_bytes), 0x5a);
      const auto upload = [&](GLint x) {
        if (command.layers > 1)
          glCompressedTexSubImage3D(command.target, 0, x, 4, 1, 4, 4, 1, format.internal_format, format.block_bytes,
                                    block.data());
        else
          glCompressedTexSubImage2D(command.target, 0, x, 4, 4, 4, format.internal_format, format.block_bytes,
                                    block.data());
      };
      upload(4);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << what << ", then given a block";
      upload(1);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION)) << what << ", then given a block off the grid";
      glDeleteTextures(1, &texture);
    }
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
}

INSTANTIATE_ON_EACH_CONTEXT(texturing);

}  // namespace
}  // namespace brelind
