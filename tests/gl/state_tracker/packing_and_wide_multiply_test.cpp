// umulExtended, imulExtended, packUnorm4x8, unpackUnorm4x8 and frexp on edge operands, through GL on both drivers,
// from GLSL and, where the driver offers ARB_gl_spirv, from glslang's SPIR-V, against the GLSL definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver_context.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// Must equal local_size_x in the shader: run() dispatches a single work group, and invocation i
// handles record i. The operand tables and check() use the same count.
constexpr uint32_t operand_count = 8;

// The operands of lane i: wide multiplications of u[i] by v[i] (and of their signed readings), packing of f[i]
// repeated with its neighbours, frexp of f[i].
const uint32_t u_operands[operand_count] = {0, 1, 0xffffffffu, 0x80000000u, 0xffffffffu, 0x12345678u, 3, 0x7fffffffu};
// Paired with u_operands so that the signed and unsigned high words differ. In lane 2 both
// operands are 0xffffffff: unsigned, the product is 0xfffffffe00000001, while signed it is -1
// times -1, so the high word is 0 and the low word 1.
const uint32_t v_operands[operand_count] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0x80000000u,
                                            2,           0x9abcdef0u, 0x80000001u, 0x80000000u};
// The two values near 127.5 / 255 sit on either side of a rounding boundary and must pack to 127
// and 128. Negative values clamp to 0, and infinity clamps to 1 and packs to 255.
const float f_operands[operand_count] = {0.0f,
                                         -0.0f,
                                         1.0f,
                                         -1.5f,
                                         127.4f / 255.0f,
                                         127.6f / 255.0f,
                                         std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::infinity()};

// One record per lane: operands, then results.
// The record as std430 lays it out.
struct lane {
  uint32_t u, v;
  // A vec4 is aligned to 16 bytes in std430, and u and v fill only 8, so two words of padding come
  // before f. gap1 does the same for unpacked, and gap2 rounds the array stride up to 96.
  uint32_t gap0[2];
  float f[4];
  uint32_t packed_in;
  uint32_t umul_high, umul_low;
  int32_t imul_high, imul_low;
  uint32_t packed;
  uint32_t gap1[2];
  float unpacked[4];
  float significand;
  int32_t exponent;
  uint32_t gap2[2];
};
// A field added to this struct must also go into lane_record in the shader, at the same offset.
// Nothing else compares the two layouts.
static_assert(sizeof(lane) == 96 && offsetof(lane, unpacked) == 64);

// Both from_glsl() and from_spirv() build this text, so the two routes are held to the same
// results. Binding 0 is the index to which run() binds its buffer, and int() keeps the bits of u
// and v, so the signed multiplication sees the same words.
constexpr const char* source = R"(#version 450
layout(local_size_x = 8) in;
struct lane_record {
  uint u, v; vec4 f; uint packed_in;
  uint umul_high, umul_low; int imul_high, imul_low;
  uint packed_out; vec4 unpacked; float significand; int exponent;
};
layout(std430, binding = 0) buffer lanes { lane_record l[]; };
void main() {
  uint i = gl_LocalInvocationID.x;
  umulExtended(l[i].u, l[i].v, l[i].umul_high, l[i].umul_low);
  imulExtended(int(l[i].u), int(l[i].v), l[i].imul_high, l[i].imul_low);
  l[i].packed_out = packUnorm4x8(l[i].f);
  l[i].unpacked = unpackUnorm4x8(l[i].packed_in);
  l[i].significand = frexp(l[i].f.x, l[i].exponent);
}
)";

// The GLSL definitions, exactly.
uint32_t pack_unorm(float x) { return uint32_t(std::nearbyint(std::clamp(x, 0.0f, 1.0f) * 255.0f)); }

class packing_and_wide_multiply : public testing::TestWithParam<driver_kind> {
 protected:
  packing_and_wide_multiply() : context(GetParam(), gl_api::core) {}

  // Each f operand comes first in exactly one lane, which gives frexp every operand once. Wrapping
  // round the table also takes each operand through all four components of the packing.
  static std::vector<lane> inputs() {
    std::vector<lane> lanes(operand_count);
    for (uint32_t i = 0; i < operand_count; ++i) {
      // Members not named here are zeroed, so the result fields start at 0 and a result that the
      // shader fails to write shows up wherever a nonzero value is expected.
      lanes[i] = lane{.u = u_operands[i], .v = v_operands[i]};
      for (uint32_t c = 0; c < 4; ++c) lanes[i].f[c] = f_operands[(i + c) % operand_count];
      // Every byte value appears in some lane.
      lanes[i].packed_in = i == 0 ? 0xff00ff00u : i == 1 ? 0x01fe807fu : 0x01010101u * (37 * i) + 0x00102030u * i;
    }
    return lanes;
  }

  // Expects a linked compute program. The records go up with the operands filled in and come back
  // over the same vector, so the returned lanes hold operands and results together, as check()
  // needs.
  std::vector<lane> run(GLuint program) const {
    std::vector<lane> lanes = inputs();
    gl().UseProgram(program);
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    // Besides the indexed binding, this sets the general GL_SHADER_STORAGE_BUFFER binding, which
    // BufferData and GetBufferSubData below work on.
    gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    gl().BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(lanes.size() * sizeof(lane)), lanes.data(), GL_DYNAMIC_COPY);
    gl().DispatchCompute(1, 1, 1);
    // Shader writes to a storage buffer are not ordered against later reads by themselves. This
    // bit makes them visible to GetBufferSubData.
    gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    gl().GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(lanes.size() * sizeof(lane)), lanes.data());
    gl().DeleteBuffers(1, &buffer);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return lanes;
  }

  GLuint link(GLuint shader) const {
    const GLuint program = gl().CreateProgram();
    gl().AttachShader(program, shader);
    // An attached shader is only marked for deletion and lives as long as the program holds it, so
    // callers hand over the shader and need not delete it.
    gl().DeleteShader(shader);
    link_program(program);
    return program;
  }

  // Shared by the compute programs and the fragment test. A failed link is reported with its log
  // but does not stop the test.
  static void link_program(GLuint program) {
    gl().LinkProgram(program);
    GLint status = 0;
    gl().GetProgramiv(program, GL_LINK_STATUS, &status);
    char log[4096] = {};
    gl().GetProgramInfoLog(program, sizeof log, nullptr, log);
    EXPECT_TRUE(status) << log;
  }

  GLuint from_glsl() const {
    const GLuint shader = gl().CreateShader(GL_COMPUTE_SHADER);
    gl().ShaderSource(shader, 1, &source, nullptr);
    gl().CompileShader(shader);
    GLint status = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    char log[4096] = {};
    gl().GetShaderInfoLog(shader, sizeof log, nullptr, log);
    EXPECT_TRUE(status) << log;
    return link(shader);
  }

  // Takes the same source through SPIR-V. SpecializeShader stands where CompileShader does in
  // from_glsl(); no status is asked for here, so a module that is refused shows up as a failed
  // link.
  GLuint from_spirv() const {
    const std::vector<uint32_t> words = glslang_module("comp", source);
    const GLuint shader = gl().CreateShader(GL_COMPUTE_SHADER);
    // The length is in bytes, hence four for each word.
    gl().ShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
    gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
    return link(shader);
  }

  static void check(const std::vector<lane>& lanes) {
    for (uint32_t i = 0; i < operand_count; ++i) {
      SCOPED_TRACE(testing::Message() << "lane " << i);
      const lane& l = lanes[i];
      // One factor is widened first, or the product would wrap at 32 bits. Lane 4 gives 0xffffffff
      // * 2 = 0x1fffffffe, so high is 1 and low is 0xfffffffe.
      const uint64_t product = uint64_t(l.u) * l.v;
      EXPECT_EQ(l.umul_high, uint32_t(product >> 32));
      EXPECT_EQ(l.umul_low, uint32_t(product));
      // The same bits read as signed: lane 4 is now -1 * 2 = -2, with high word -1 and low word
      // -2.
      const int64_t signed_product = int64_t(int32_t(l.u)) * int32_t(l.v);
      EXPECT_EQ(l.imul_high, int32_t(uint64_t(signed_product) >> 32));
      EXPECT_EQ(l.imul_low, int32_t(uint32_t(uint64_t(signed_product))));

      uint32_t packed = 0;
      // The first component goes into the lowest byte. Lane 4 packs to 127, 128, 0 and 255, which
      // is 0xff00807f.
      for (uint32_t c = 0; c < 4; ++c) packed |= pack_unorm(l.f[c]) << 8 * c;
      EXPECT_EQ(l.packed, packed);
      for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(l.unpacked[c], float((l.packed_in >> 8 * c) & 0xff) / 255.0f);

      // The result for an infinity is undefined; a denormal may be flushed to zero.
      if (std::isfinite(l.f[0])) {
        int exponent = 0;
        const float significand = std::frexp(l.f[0], &exponent);
        // Only a denormal that came back as exactly 0 with exponent 0 is let through. If it was
        // not flushed, the smallest denormal, 2^-149, must give 0.5 and -148.
        if (std::fpclassify(l.f[0]) != FP_SUBNORMAL || l.significand != 0.0f || l.exponent != 0) {
          EXPECT_EQ(l.significand, significand) << l.f[0];
          EXPECT_EQ(l.exponent, exponent) << l.f[0];
        }
      }
    }
  }

  driver_context context;
};

TEST_P(packing_and_wide_multiply, glsl_results_follow_the_definitions) {
  if (!context.ctx().is_desktop(45)) GTEST_SKIP() << "the driver offers no OpenGL 4.5";
  check(run(from_glsl()));
}

TEST_P(packing_and_wide_multiply, spirv_results_follow_the_definitions) {
  if (!context.ctx().is_desktop(45)) GTEST_SKIP() << "the driver offers no OpenGL 4.5";
  // The translation's NIR reaches either driver the same way, whether or not the driver advertises the extension.
  context.ctx().extensions[gl_extension::ARB_gl_spirv] = true;
  check(run(from_spirv()));
}

// Without compute shaders, and with GLSL 3.30 and its packing extension, a fragment shader packs and unpacks.
TEST_P(packing_and_wide_multiply, fragment_shaders_pack_and_unpack_exactly) {
  // Makes one triangle that covers the viewport from gl_VertexID alone, with corners (-1, -1), (3,
  // -1) and (-1, 3), so no vertex buffer is needed.
  const char* vertex = R"(#version 330
void main() { gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0); }
)";
  // The exclusive or sits between packing and unpacking, so the packed word has to exist as an
  // integer and the two calls cannot cancel out.
  const char* fragment = R"(#version 330
#extension GL_ARB_shading_language_packing : require
uniform vec4 value;
uniform uint flip;
out vec4 colour;
void main() { colour = unpackUnorm4x8(packUnorm4x8(value) ^ flip); }
)";
  const GLuint program = gl().CreateProgram();
  for (const auto& [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = gl().CreateShader(type);
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
    gl().DeleteShader(shader);
  }
  link_program(program);
  gl().UseProgram(program);
  // The core profile refuses to draw without a bound vertex array object, even when the shader
  // reads no attributes.
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  context.bind_framebuffer(2, 2);
  for (uint32_t i = 0; i < operand_count; ++i) {
    float value[4];
    uint32_t expected = 0;
    for (uint32_t c = 0; c < 4; ++c) {
      value[c] = f_operands[(i + c) % operand_count];
      expected |= pack_unorm(value[c]) << 8 * c;
    }
    gl().Uniform4fv(gl().GetUniformLocation(program, "value"), 1, value);
    gl().Uniform1ui(gl().GetUniformLocation(program, "flip"), u_operands[i]);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    const std::array<uint8_t, 4> pixel = context.read_colors()[0];
    // An unpacked byte divided by 255 is stored in an 8-bit channel as the same byte, so the pixel
    // is the packed word again. For i = 1 the operands pack to 0x7f00ff00, and flipping with 1
    // gives 0x7f00ff01.
    EXPECT_EQ(uint32_t(pixel[0] | pixel[1] << 8 | pixel[2] << 16 | pixel[3] << 24), expected ^ u_operands[i])
        << "operands from " << i;
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(drivers, packing_and_wide_multiply,
                         testing::Values(driver_kind::spanpipe, driver_kind::lanepipe), [](const auto& info) {
                           // Puts the driver into the test's name in place of a bare index.
                           return info.param == driver_kind::lanepipe ? "lanepipe" : "spanpipe";
                         });

}  // namespace
}  // namespace brelind
