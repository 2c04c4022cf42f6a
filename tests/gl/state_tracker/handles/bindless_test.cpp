// Texture and image handles on the drivers that offer them: a resident handle samples, loads and stores in every stage
// as a bound unit does, and the commands refuse what the extension forbids.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../driver_context.h"
#include "drivers/lanepipe/context.h"
#include "gl/main/context/lifecycle.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "support/gl/message_log.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;
// The shaders below write this size out as 4, 16 and ivec2(3, 3), so it cannot change without
// them.
constexpr GLsizei size = 4;

// Distinct in every channel, so that a texel read from the wrong place shows.
std::vector<rgba> test_texels() {
  // Rows run along x, so texel (x, y) sits at y * size + x, the order that TexSubImage2D reads and
  // expected_reads indexes. Texel (1, 2) is at index 9 and holds {76, 120, 170, 253}. At x = y = 3
  // the values are {196, 170, 140, 246}, so no channel wraps around in its byte.
  std::vector<rgba> texels;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      texels.push_back({uint8_t(16 + 60 * x), uint8_t(20 + 50 * y), uint8_t(200 - 10 * (x + y)), uint8_t(255 - x * y)});
  return texels;
}

// Gives a 4 x 4 RGBA8 texture of a single level, with one filter for both directions. The default
// of GL_NEAREST makes a sample at a texel's centre return that texel exactly, which the
// comparisons by equality rely on.
GLuint make_texture(const std::vector<rgba>& texels, GLenum filter = GL_NEAREST) {
  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size, size);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // The parameters have to be set before a handle is asked for: once a texture has one,
  // TexParameteri is refused with GL_INVALID_OPERATION, as residency_commands_follow_the_extension
  // checks.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl().BindTexture(GL_TEXTURE_2D, 0);
  return name;
}

std::vector<rgba> read_texture(GLuint texture) {
  // GetTexImage writes size * size texels of four bytes, so the vector must have its full length
  // beforehand. Rows of 16 bytes need no padding under GL's default pack alignment of 4.
  std::vector<rgba> texels(size * size);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  gl().BindTexture(GL_TEXTURE_2D, 0);
  return texels;
}

// The same shaders name their textures and images through handles, or through units.
enum class naming { handle, unit };

// Both namings declare `tex` and `img` under the same names and require the extension, so a shader
// body compiles unchanged with either. The two bindings of 0 do not clash, because texture units
// and image units are numbered separately.
std::string preamble(naming how) {
  std::string text = "#version 450\n#extension GL_ARB_bindless_texture : require\n";
  if (how == naming::handle)
    text +=
        "layout(bindless_sampler) uniform sampler2D tex;\n"
        "layout(bindless_image, rgba8) uniform image2D img;\n";
  else
    text +=
        "layout(binding = 0) uniform sampler2D tex;\n"
        "layout(binding = 0, rgba8) uniform image2D img;\n";
  return text;
}

// What a stage computes for pixel `p`: a sample at the texel's centre, a fetch, and a load of the image, mixed so that
// each counts.
constexpr char read_everything[] = R"(
vec4 read_everything(ivec2 p) {
  vec4 sampled = texture(tex, (vec2(p) + 0.5) / 4.0);
  vec4 fetched = texelFetch(tex, p, 0);
  vec4 loaded = imageLoad(img, ivec2(3, 3) - p);
  return vec4(sampled.r, fetched.g, loaded.b, sampled.a);
}
)";

// The expected colour of each pixel from the texels of `tex` and `img`.
std::vector<rgba> expected_reads(const std::vector<rgba>& tex, const std::vector<rgba>& img) {
  std::vector<rgba> pixels;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The texture is read at the pixel itself and the image at the point opposite, as
      // read_everything does. Pixel (1, 2) takes red, green and alpha from tex[9], and blue from
      // img[6], which is texel (2, 1).
      const rgba& t = tex[y * size + x];
      pixels.push_back({t[0], t[1], img[(3 - y) * size + (3 - x)][2], t[3]});
    }
  return pixels;
}

// One pipeline that calls read_everything in the stage it is named after. `primitive` and `count`
// go straight to DrawArrays: 3 vertices make a triangle over the whole target, and 16 make one
// point for each pixel of it.
struct stage_case {
  const char* stage;
  std::vector<std::pair<GLenum, std::string>> shaders;  // after the preamble and read_everything
  GLenum primitive;
  GLsizei count;
};

// Puts vertex n on the centre of pixel (n % 4, n / 4) without any vertex attributes. Vertex 6
// becomes pixel (2, 1) at (0.25, -0.25), which a viewport 4 pixels wide and high maps to (2.5,
// 1.5).
constexpr char point_vertex[] = R"(
out flat ivec2 pixel;
void main() {
  pixel = ivec2(gl_VertexID % 4, gl_VertexID / 4);
  gl_Position = vec4((vec2(pixel) + 0.5) / 2.0 - 1.0, 0, 1);
  gl_PointSize = 1.0;
})";

// The input is flat, so the colour that an earlier stage computed arrives without interpolation.
constexpr char color_fragment[] = R"(
in flat vec4 color;
out vec4 result;
void main() { result = color; })";

// In the fragment case, vertices 0, 1 and 2 lie at (-1, -1), (3, -1) and (-1, 3), so a single
// triangle covers the target. The other cases draw a point per pixel and carry the colour to
// color_fragment. The tessellation evaluation shader takes its position and pixel from the patch,
// not from gl_TessCoord, so whatever points a patch yields land on the same pixel in the same
// colour.
std::vector<stage_case> stage_cases() {
  return {
      {"fragment",
       {{GL_VERTEX_SHADER,
         "void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, "
         "0, 1); }"},
        {GL_FRAGMENT_SHADER, "out vec4 result;\nvoid main() { result = read_everything(ivec2(gl_FragCoord.xy)); }"}},
       GL_TRIANGLES,
       3},
      {"vertex",
       {{GL_VERTEX_SHADER, R"(
out flat vec4 color;
void main() {
  ivec2 pixel = ivec2(gl_VertexID % 4, gl_VertexID / 4);
  color = read_everything(pixel);
  gl_Position = vec4((vec2(pixel) + 0.5) / 2.0 - 1.0, 0, 1);
  gl_PointSize = 1.0;
})"},
        {GL_FRAGMENT_SHADER, color_fragment}},
       GL_POINTS,
       16},
      {"geometry",
       {{GL_VERTEX_SHADER, point_vertex},
        {GL_GEOMETRY_SHADER, R"(
layout(points) in;
layout(points, max_vertices = 1) out;
in flat ivec2 pixel[];
out flat vec4 color;
void main() {
  color = read_everything(pixel[0]);
  gl_Position = gl_in[0].gl_Position;
  gl_PointSize = 1.0;
  EmitVertex();
})"},
        {GL_FRAGMENT_SHADER, color_fragment}},
       GL_POINTS,
       16},
      {"tessellation evaluation",
       {{GL_VERTEX_SHADER, point_vertex},
        {GL_TESS_CONTROL_SHADER, R"(
layout(vertices = 1) out;
in flat ivec2 pixel[];
out flat ivec2 patch_pixel[];
void main() {
  patch_pixel[gl_InvocationID] = pixel[gl_InvocationID];
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelOuter[0] = 1.0;
  gl_TessLevelOuter[1] = 1.0;
})"},
        {GL_TESS_EVALUATION_SHADER, R"(
layout(isolines, point_mode) in;
in flat ivec2 patch_pixel[];
out flat vec4 color;
void main() {
  color = read_everything(patch_pixel[0]);
  gl_Position = gl_in[0].gl_Position;
  gl_PointSize = 1.0;
})"},
        {GL_FRAGMENT_SHADER, color_fragment}},
       GL_PATCHES,
       16},
  };
}

// Builds a program from the bodies, each completed with the preamble. A failed compile or link is
// reported with its log but does not stop the test, and the program's name is returned either way.
// The caller deletes it.
GLuint link(naming how, const std::vector<std::pair<GLenum, std::string>>& shaders) {
  const GLuint program = gl().CreateProgram();
  for (const auto& [stage, body] : shaders) {
    // The order matters: #version has to come before any other code, and read_everything uses
    // `tex` and `img`, which the preamble declares.
    const std::string text = preamble(how) + read_everything + body;
    const GLuint shader = gl().CreateShader(stage);
    const char* source = text.c_str();
    gl().ShaderSource(shader, 1, &source, nullptr);
    gl().CompileShader(shader);
    GLint compiled = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
      // The log is filled with NULs, so printing it through c_str() below ends where GL's text
      // ends.
      std::string log(4096, '\0');
      gl().GetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
      ADD_FAILURE() << log.c_str() << "\n" << text;
    }
    gl().AttachShader(program, shader);
    // An attached shader is only marked for deletion here. It lives until the program goes, so
    // deleting the program later frees both.
    gl().DeleteShader(shader);
  }
  gl().LinkProgram(program);
  GLint linked = 0;
  gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::string log(4096, '\0');
    gl().GetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
    ADD_FAILURE() << log.c_str();
  }
  return program;
}

class bindless : public testing::TestWithParam<driver_kind> {
 protected:
  // The context is made before SetUp runs, so SetUp can already ask it for its extensions. It is a
  // core context, which is why SetUp has to supply a vertex array.
  bindless() : context(GetParam(), gl_api::core) {}

  void SetUp() override {
    // Skipping inside SetUp also keeps the test's body from running, so the tests need not ask for
    // the extension themselves.
    if (!context.ctx().has(gl_extension::ARB_bindless_texture)) GTEST_SKIP() << "no GL_ARB_bindless_texture";
    // The target is as large as the textures, so pixel p can stand for texel p in the shaders and
    // in expected_reads.
    context.bind_framebuffer(size, size);
    // A core context refuses to draw without a vertex array object, even though these shaders
    // compute their positions from gl_VertexID and read no attributes.
    GLuint vertex_array = 0;
    gl().GenVertexArrays(1, &vertex_array);
    gl().BindVertexArray(vertex_array);
  }

  // Makes the program's textures and images those named, through handles or units.
  void name(GLuint program, naming how, GLuint texture, GLuint image, GLuint64 texture_handle, GLuint64 image_handle) {
    // UniformHandleui64ARB writes to the program in use, so this has to come before the handles
    // are set.
    gl().UseProgram(program);
    if (how == naming::handle) {
      gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "tex"), texture_handle);
      gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "img"), image_handle);
    } else {
      // With units no uniform is set, since the preamble fixes both bindings at 0. Unit 0 must be
      // the active one for BindTexture to reach it, while BindImageTexture names its unit itself.
      gl().ActiveTexture(GL_TEXTURE0);
      gl().BindTexture(GL_TEXTURE_2D, texture);
      gl().BindImageTexture(0, image, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    }
  }

  // The functions that lanepipe's trampolines have compiled and not yet written into their tables.
  size_t run_time_functions() const {
    // This reaches into lanepipe's own context, so a test that calls it needs that driver as its
    // parameter. The size is that of the cache at this moment: in the filtering test it is 1 after
    // the first draw and 0 after a Finish.
    return lanepipe_context_of(context.st().pipe).sample_matrix.cache.load()->size();
  }

  driver_context context;
};

// Each stage is drawn once through handles and once through units. Comparing the two shows where
// handles differ, and comparing with the computed colours shows a mistake that both would share.
TEST_P(bindless, resident_handles_read_in_every_stage_as_units_do) {
  const std::vector<rgba> texels = test_texels();
  std::vector<rgba> image_texels = texels;
  // The image differs from the texture in blue alone, the channel that read_everything takes from
  // the image. Blue 200 becomes 146, so a load that reached the texture instead would show.
  for (rgba& texel : image_texels) texel[2] = uint8_t(texel[2] ^ 0x5a);
  const GLuint texture = make_texture(texels), image = make_texture(image_texels);
  const GLuint64 texture_handle = gl().GetTextureHandleARB(texture);
  const GLuint64 image_handle = gl().GetImageHandleARB(image, 0, GL_FALSE, 0, GL_RGBA8);
  ASSERT_NE(texture_handle, 0u);
  ASSERT_NE(image_handle, 0u);
  gl().MakeTextureHandleResidentARB(texture_handle);
  // Read-only access is enough, as read_everything does no more than load from the image.
  gl().MakeImageHandleResidentARB(image_handle, GL_READ_ONLY);
  ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  // Each patch of the tessellation case is a single point. With GL's default of 3 vertices, the 16
  // points would form five patches and leave one over.
  gl().PatchParameteri(GL_PATCH_VERTICES, 1);

  const std::vector<rgba> expected = expected_reads(texels, image_texels);
  for (const stage_case& c : stage_cases()) {
    std::vector<rgba> drawn[2];
    for (const naming how : {naming::handle, naming::unit}) {
      const GLuint program = link(how, c.shaders);
      name(program, how, texture, image, texture_handle, image_handle);
      // Without the clear, pixels left by the previous program could pass for this one's, since
      // all of them are expected to draw the same colours.
      gl().Clear(GL_COLOR_BUFFER_BIT);
      gl().DrawArrays(c.primitive, 0, c.count);
      EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR)) << c.stage;
      // The comparison serves as the index: handles fill drawn[0] and units drawn[1].
      drawn[how == naming::unit] = context.read_colors();
      gl().UseProgram(0);
      gl().DeleteProgram(program);
      // The units are emptied so that the next stage's draw through handles cannot find its texels
      // there.
      gl().BindTexture(GL_TEXTURE_2D, 0);
      gl().BindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    }
    EXPECT_EQ(drawn[0], drawn[1]) << c.stage << ": handles and units differ";
    EXPECT_EQ(drawn[0], expected) << c.stage;
  }
}

TEST_P(bindless, a_compute_shader_stores_and_counts_through_image_handles) {
  const std::vector<rgba> texels = test_texels();
  // The image starts as all zeros, so a texel that the shader failed to store would differ from
  // the expected one.
  const GLuint texture = make_texture(texels), image = make_texture(std::vector<rgba>(size * size));
  GLuint counter = 0;
  gl().GenTextures(1, &counter);
  gl().BindTexture(GL_TEXTURE_2D, counter);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, 1, 1);
  // An integer texture is complete only without filtering.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const uint32_t zero = 0;
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);

  // Each handle is made resident before the dispatch, with the access that the shader needs: the
  // image is only stored to, while the atomic addition both reads and writes the counter. The
  // formats given here match the rgba8 and r32ui in the shader's layouts.
  const GLuint64 texture_handle = gl().GetTextureHandleARB(texture);
  const GLuint64 image_handle = gl().GetImageHandleARB(image, 0, GL_FALSE, 0, GL_RGBA8);
  const GLuint64 counter_handle = gl().GetImageHandleARB(counter, 0, GL_FALSE, 0, GL_R32UI);
  gl().MakeTextureHandleResidentARB(texture_handle);
  gl().MakeImageHandleResidentARB(image_handle, GL_WRITE_ONLY);
  gl().MakeImageHandleResidentARB(counter_handle, GL_READ_WRITE);

  // One work group of 4 x 4 invocations covers the image, each storing one texel. The source texel
  // is the one opposite, with its channels reversed, so a plain copy would not pass.
  const GLuint program = link(naming::handle, {{GL_COMPUTE_SHADER, R"(
layout(local_size_x = 4, local_size_y = 4) in;
layout(bindless_image, r32ui) uniform uimage2D counter;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(img, p, texelFetch(tex, ivec2(3, 3) - p, 0).abgr);
  imageAtomicAdd(counter, ivec2(0), 1u + uint(p.x));
})"}});
  gl().UseProgram(program);
  gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "tex"), texture_handle);
  gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "img"), image_handle);
  gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "counter"), counter_handle);
  gl().DispatchCompute(1, 1, 1);
  // Image stores are not ordered against later commands by themselves. The barrier makes them
  // visible to the GetTexImage calls below.
  gl().MemoryBarrier(GL_ALL_BARRIER_BITS);
  EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));

  std::vector<rgba> expected;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Pixel (0, 0) comes from texel (3, 3), which is {196, 170, 140, 246}, and is expected as
      // {246, 140, 170, 196}.
      const rgba& t = texels[(3 - y) * size + (3 - x)];
      expected.push_back({t[3], t[2], t[1], t[0]});
    }
  EXPECT_EQ(read_texture(image), expected);
  uint32_t count = 0;
  // The counter is read here and not through read_texture, which fetches 4 x 4 texels of RGBA
  // bytes. This is a single unsigned integer.
  gl().BindTexture(GL_TEXTURE_2D, counter);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &count);
  // Four rows, each adding 1 + x over four columns.
  EXPECT_EQ(count, 4u * (1 + 2 + 3 + 4));
  gl().DeleteProgram(program);
}

// A sampler of its own: linear filtering between texels, with the same results as the sampler bound to a unit.
TEST_P(bindless, a_texture_and_sampler_handle_filters_as_the_bound_sampler_does) {
  const std::vector<rgba> texels = test_texels();
  const GLuint texture = make_texture(texels);
  GLuint sampler = 0;
  gl().GenSamplers(1, &sampler);
  gl().SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl().SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // These wrap modes and the linear filter all differ from what make_texture sets, so a handle
  // that used the texture's own parameters would give other colours. The shader's coordinates run
  // from about -0.03 at the first pixel to 0.97 at the last, so filtering reaches over the edges
  // and the wrap modes count.
  gl().SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl().SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
  const GLuint64 handle = gl().GetTextureSamplerHandleARB(texture, sampler);
  // The texture with this sampler and the texture with its own parameters must be two handles, or
  // one could not be told from the other in a shader.
  ASSERT_NE(handle, gl().GetTextureHandleARB(texture));
  gl().MakeTextureHandleResidentARB(handle);

  const std::vector<std::pair<GLenum, std::string>> shaders = {
      {GL_VERTEX_SHADER,
       "void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, "
       "0, 1); }"},
      {GL_FRAGMENT_SHADER, "out vec4 result;\nvoid main() { result = texture(tex, gl_FragCoord.xy / 3.0 - 0.2); }"}};
  std::vector<rgba> drawn[2];
  for (const naming how : {naming::handle, naming::unit}) {
    const GLuint program = link(how, shaders);
    gl().UseProgram(program);
    if (how == naming::handle) {
      gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "tex"), handle);
    } else {
      gl().BindTexture(GL_TEXTURE_2D, texture);
      // A sampler bound to a unit takes precedence over the parameters of the texture there, so
      // this is the counterpart of the combined handle.
      gl().BindSampler(0, sampler);
    }
    // Twice: the first draw finds its function through the trampoline, and the second runs what the flush between
    // them has written into the table.
    for (int round = 0; round < 2; ++round) {
      gl().Clear(GL_COLOR_BUFFER_BIT);
      gl().DrawArrays(GL_TRIANGLES, 0, 3);
      const std::vector<rgba> pixels = context.read_colors();
      // The second round is compared with the first before the line below overwrites it.
      if (round) EXPECT_EQ(pixels, drawn[how == naming::unit]);
      drawn[how == naming::unit] = pixels;
      // The count has to be taken before Finish, which empties the cache. It is 1 after the first
      // draw, which had to compile its function, and 0 after the second, which found it in the
      // table.
      if (how == naming::handle) EXPECT_EQ(run_time_functions(), round ? 0u : 1u) << round;
      gl().Finish();
      if (how == naming::handle) EXPECT_EQ(run_time_functions(), 0u) << round;
    }
    // The sampler would otherwise stay on unit 0 and override the parameters of whatever texture
    // is bound there next.
    gl().BindSampler(0, 0);
    gl().DeleteProgram(program);
  }
  EXPECT_EQ(drawn[0], drawn[1]);
  // Two blank pictures would also be equal, so this makes sure that something was drawn.
  EXPECT_NE(drawn[0], std::vector<rgba>(size * size));
}

// A handle that no texture stands behind reads nothing, and draws on.
TEST_P(bindless, a_zero_handle_samples_zero) {
  // Neither uniform is set after linking, so both handles keep GL's initial value of zero. The
  // shader samples, fetches, loads and also stores through them. It adds 1 to alpha, so a finished
  // draw gives {0, 0, 0, 255} and not a pixel of zeros.
  const GLuint program =
      link(naming::handle,
           {{GL_VERTEX_SHADER,
             "void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - "
             "1.0, 0, 1); }"},
            {GL_FRAGMENT_SHADER,
             "out vec4 result;\nvoid main() { result = read_everything(ivec2(gl_FragCoord.xy)) + vec4(0, 0, 0, 1); "
             "imageStore(img, ivec2(0), vec4(1)); }"}});
  gl().UseProgram(program);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(context.read_colors(), std::vector<rgba>(size * size, rgba{0, 0, 0, 255}));
  gl().DeleteProgram(program);
}

// A comparison of an integer texture is outside what sampling can do: through a handle it reads zero (where GL_ALWAYS
// would have passed), and the draw goes on.
TEST_P(bindless, a_shadow_sampler_on_an_integer_texture_reads_zero) {
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, size, size);
  // The value is far from zero, so a read that returned the texel itself would show as full red.
  const std::vector<uint32_t> texels(size * size, 1000);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RED_INTEGER, GL_UNSIGNED_INT, texels.data());
  gl().BindTexture(GL_TEXTURE_2D, 0);
  GLuint sampler = 0;
  gl().GenSamplers(1, &sampler);
  // The filters must be GL_NEAREST: an integer texture with linear filtering is incomplete, and
  // the getter refuses a handle for it.
  gl().SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl().SamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  gl().SamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GL_ALWAYS);
  const GLuint64 handle = gl().GetTextureSamplerHandleARB(texture, sampler);
  ASSERT_NE(handle, 0u);
  gl().MakeTextureHandleResidentARB(handle);

  // link also puts `tex`, `img` and read_everything into these shaders. main uses none of them, so
  // `shadow` is the one handle to set.
  const GLuint program = link(
      naming::handle,
      {{GL_VERTEX_SHADER,
        "void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, "
        "0, 1); }"},
       {GL_FRAGMENT_SHADER,
        "layout(bindless_sampler) uniform sampler2DShadow shadow;\nout vec4 result;\n"
        "void main() { result = vec4(texture(shadow, vec3(gl_FragCoord.xy / 4.0, 0.5)), 0, 0, 1); }"}});
  gl().UseProgram(program);
  gl().UniformHandleui64ARB(gl().GetUniformLocation(program, "shadow"), handle);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(context.read_colors(), std::vector<rgba>(size * size, rgba{0, 0, 0, 255}));
  gl().DeleteProgram(program);
}

TEST_P(bindless, residency_commands_follow_the_extension) {
  const GLuint texture = make_texture(test_texels());
  const GLuint64 handle = gl().GetTextureHandleARB(texture);
  // The image handle belongs to the same texture as the texture handle, so the deletion at the end
  // has to take both away.
  const GLuint64 image_handle = gl().GetImageHandleARB(texture, 0, GL_FALSE, 0, GL_RGBA8);
  ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(gl().GetTextureHandleARB(texture), handle) << "one handle for one texture";

  struct step {
    const char* what;
    std::function<void()> call;
    GLenum error;
  };
  // The rows run in order on shared state and cannot be rearranged. The handle must still be
  // non-resident for the second row, the third makes it resident, and the fourth is refused
  // because of that. The last row needs the handle to exist.
  const step steps[] = {
      {"an unknown texture", [] { gl().GetTextureHandleARB(987654); }, GL_INVALID_VALUE},
      {"making a handle non-resident that is not", [&] { gl().MakeTextureHandleNonResidentARB(handle); },
       GL_INVALID_OPERATION},
      {"making it resident", [&] { gl().MakeTextureHandleResidentARB(handle); }, GL_NO_ERROR},
      {"making it resident again", [&] { gl().MakeTextureHandleResidentARB(handle); }, GL_INVALID_OPERATION},
      {"an unknown handle", [&] { gl().MakeTextureHandleResidentARB(handle + 8); }, GL_INVALID_OPERATION},
      {"an image handle with a bad access", [&] { gl().MakeImageHandleResidentARB(image_handle, GL_RGBA); },
       GL_INVALID_ENUM},
      {"an image handle made resident", [&] { gl().MakeImageHandleResidentARB(image_handle, GL_READ_WRITE); },
       GL_NO_ERROR},
      {"a texture with a handle cannot change",
       [&] {
         gl().BindTexture(GL_TEXTURE_2D, texture);
         gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
       },
       GL_INVALID_OPERATION},
  };
  for (const step& s : steps) {
    s.call();
    // Taking the error after each step clears it, so a row answers for its own call alone.
    EXPECT_EQ(context.take_error(), s.error) << s.what;
  }
  // The refused steps in between must not have undone the residency of either handle.
  EXPECT_TRUE(gl().IsTextureHandleResidentARB(handle));
  EXPECT_TRUE(gl().IsImageHandleResidentARB(image_handle));

  // Deleting the texture ends its residency, and then its handles.
  gl().DeleteTextures(1, &texture);
  // The handle is no longer known, so the question itself is an error besides being answered with
  // false. Each error is taken at once, so that the next call's can be told from it.
  EXPECT_FALSE(gl().IsTextureHandleResidentARB(handle));
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().MakeTextureHandleResidentARB(handle);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().MakeImageHandleNonResidentARB(image_handle);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
}

// Each getter checks the texture, then what it asks of it, and words each refusal as its own.
TEST_P(bindless, getters_refuse_in_their_own_words) {
  const GLuint plain = make_texture(test_texels());
  const GLuint grey_border = make_texture(test_texels());
  // A border colour is accepted for a handle only when it is one of a few made of zeros and ones,
  // so a single channel of 0.5 is enough for a refusal.
  const GLfloat grey[] = {0.5f, 0, 0, 1};
  gl().TextureParameterfv(grey_border, GL_TEXTURE_BORDER_COLOR, grey);
  const GLuint integer_border = make_texture(test_texels());
  const GLuint white_clear[] = {1, 1, 1, 0};
  gl().TextureParameterIuiv(integer_border, GL_TEXTURE_BORDER_COLOR, white_clear);
  GLuint integer = 0, array = 0, sampler = 0;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &integer);
  gl().TextureStorage2D(integer, 1, GL_RGBA8UI, size, size);
  // Linear filtering leaves an integer texture incomplete, which is what the getter is to refuse.
  gl().TextureParameteri(integer, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &array);
  // Four layers make 3 the last valid index and 4 the first one refused, and the rows below try
  // both.
  gl().TextureStorage3D(array, 1, GL_RGBA8, size, size, 4);
  gl().TextureParameteri(array, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().CreateSamplers(1, &sampler);
  gl().SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, grey);
  // An error left over from this preparation would otherwise be charged to the first row.
  ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));

  const auto image = [](GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum format = GL_RGBA8) {
    // The arguments are captured by value, because the returned function runs long after this
    // call's parameters are gone.
    return [=] { gl().GetImageHandleARB(texture, level, layered, layer, format); };
  };
  // A null message marks a call that should succeed. In the row on access both arguments are bad:
  // the handle is unknown, and GL_READ_ONLY + 3 lies just past the three access values.
  // GL_INVALID_ENUM there shows that the access is checked first.
  const struct {
    const char* what;
    std::function<void()> call;
    GLenum error;
    const char* message;
  } rows[] = {
      {"name 0", [] { gl().GetTextureHandleARB(0); }, GL_INVALID_VALUE, "glGetTextureHandleARB(texture)"},
      {"integer texture, linear", [&] { gl().GetTextureHandleARB(integer); }, GL_INVALID_OPERATION,
       "glGetTextureHandleARB(incomplete texture)"},
      {"grey border", [&] { gl().GetTextureHandleARB(grey_border); }, GL_INVALID_OPERATION,
       "glGetTextureHandleARB(invalid border color)"},
      {"white, transparent integer border", [&] { gl().GetTextureHandleARB(integer_border); }, GL_NO_ERROR, nullptr},
      {"unknown sampler", [&] { gl().GetTextureSamplerHandleARB(plain, 98765); }, GL_INVALID_VALUE,
       "glGetTextureSamplerHandleARB(sampler)"},
      {"the sampler's border", [&] { gl().GetTextureSamplerHandleARB(plain, sampler); }, GL_INVALID_OPERATION,
       "glGetTextureSamplerHandleARB(invalid border color)"},
      {"image level", image(plain, 15, GL_FALSE, 0), GL_INVALID_VALUE, "glGetImageHandleARB(level)"},
      {"layer past the last", image(array, 0, GL_FALSE, 4), GL_INVALID_VALUE, "glGetImageHandleARB(layer)"},
      {"last layer", image(array, 0, GL_FALSE, 3), GL_NO_ERROR, nullptr},
      {"format", image(plain, 0, GL_FALSE, 0, GL_RGB8), GL_INVALID_VALUE, "glGetImageHandleARB(format)"},
      {"layered 2D", image(plain, 0, GL_TRUE, 0), GL_INVALID_OPERATION, "glGetImageHandleARB(not layered)"},
      {"access before the handle", [] { gl().MakeImageHandleResidentARB(12345, GL_READ_ONLY + 3); }, GL_INVALID_ENUM,
       "glMakeImageHandleResidentARB(access)"},
      {"unknown image handle", [] { gl().IsImageHandleResidentARB(12345); }, GL_INVALID_OPERATION,
       "glIsImageHandleResidentARB(handle)"},
  };
  message_log log;
  for (const auto& row : rows) {
    // The log is emptied first, so that a message from an earlier row cannot satisfy this one.
    log.clear();
    row.call();
    EXPECT_EQ(context.take_error(), row.error) << row.what;
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
  }
}

// A sampler's handles go with it; the texture's own stay.
TEST_P(bindless, deleting_a_sampler_deletes_the_handles_made_with_it) {
  const GLuint texture = make_texture(test_texels());
  GLuint sampler = 0;
  gl().CreateSamplers(1, &sampler);
  const GLuint64 own = gl().GetTextureHandleARB(texture);
  const GLuint64 with_sampler = gl().GetTextureSamplerHandleARB(texture, sampler);
  ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  EXPECT_NE(own, with_sampler);
  // Asking again for the same pair returns the same handle, just as it does for a texture alone.
  EXPECT_EQ(gl().GetTextureSamplerHandleARB(texture, sampler), with_sampler);
  gl().DeleteSamplers(1, &sampler);
  gl().MakeTextureHandleResidentARB(with_sampler);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().MakeTextureHandleResidentARB(own);
  EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(gl().IsTextureHandleResidentARB(own));
  // Making a handle non-resident is an error unless it is resident, so this also confirms that the
  // texture's own handle outlived the sampler in working order.
  gl().MakeTextureHandleNonResidentARB(own);
  EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
}

// Handles belong to the share group, residency to each context.
TEST_P(bindless, each_context_of_a_share_group_makes_handles_resident_for_itself) {
  const GLuint texture = make_texture(test_texels());
  const GLuint64 handle = gl().GetTextureHandleARB(texture);
  gl().MakeTextureHandleResidentARB(handle);
  ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  {
    // The new context is current from here on, so the gl() calls in this block go to it, although
    // the handle was made in the first one.
    driver_context second(gl_api::core, context);
    EXPECT_FALSE(gl().IsTextureHandleResidentARB(handle));
    gl().MakeTextureHandleResidentARB(handle);
    EXPECT_EQ(second.take_error(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(gl().IsTextureHandleResidentARB(handle));
    // Residency is given up in the second context only. The check after the block shows that the
    // first one's is untouched.
    gl().MakeTextureHandleNonResidentARB(handle);
    EXPECT_EQ(second.take_error(), GLenum(GL_NO_ERROR));
  }
  // The second context is gone, so the first must be made current before gl() can be used again.
  // Nothing is drawn from here on, so the incomplete framebuffer serves for both drawing and
  // reading.
  ASSERT_TRUE(make_current(&context.ctx(), &get_incomplete_framebuffer(), &get_incomplete_framebuffer()));
  EXPECT_TRUE(gl().IsTextureHandleResidentARB(handle));
  // The refusal confirms that the first context still counts the handle as resident.
  gl().MakeTextureHandleResidentARB(handle);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
}

// The filtering test looks into lanepipe's cache through run_time_functions, so another driver
// could not simply be added to these values.
INSTANTIATE_TEST_SUITE_P(drivers, bindless, testing::Values(driver_kind::lanepipe));

// Without the extension every command refuses, in its own words. (OpenGL ES has not even the commands.)
TEST(bindless_support, a_context_without_the_extension_refuses_every_command) {
  driver_context context(driver_kind::lanepipe, gl_api::core);
  // The flag is cleared on a finished context, so the commands can still be called and have to
  // check for the extension themselves.
  context.ctx().extensions[gl_extension::ARB_bindless_texture] = false;
  message_log log;
  // The arguments are names and handles that were never made, yet the message expected is the one
  // for missing support. That check therefore has to come before any look at the arguments.
  const struct {
    std::function<void()> call;
    const char* message;
  } rows[] = {
      {[] { gl().GetTextureHandleARB(1); }, "glGetTextureHandleARB(unsupported)"},
      {[] { gl().GetImageHandleARB(1, 0, GL_FALSE, 0, GL_RGBA8); }, "glGetImageHandleARB(unsupported)"},
      {[] { gl().MakeTextureHandleResidentARB(1); }, "glMakeTextureHandleResidentARB(unsupported)"},
      {[] { EXPECT_FALSE(gl().IsImageHandleResidentARB(1)); }, "glIsImageHandleResidentARB(unsupported)"},
  };
  for (const auto& row : rows) {
    row.call();
    EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION)) << row.message;
    EXPECT_TRUE(log.took(row.message)) << log.last();
  }
}

}  // namespace
}  // namespace brelind
