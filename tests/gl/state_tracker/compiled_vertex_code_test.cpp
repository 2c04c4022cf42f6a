// spanpipe's vertex and geometry shaders give the same pixels whether the draw module interprets them or compiles
// them: the compiled code reads its textures, samplers, images and buffers from records that the driver hands over at
// each draw, in its own layout.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

// The framebuffer is side x side, and each draw sends side * side = 256 points. The shaders have
// the same 16 written out as a literal, so both must change together.
constexpr unsigned side = 16;  // a point for each pixel of the lower half, and the geometry shader's in the upper

// Passes the colour through untouched, so a pixel shows exactly what the vertex or geometry stage
// computed for it.
constexpr char fragment_source[] = R"(#version 330 core
in vec4 colour;
out vec4 result;
void main() { result = colour; }
)";

// Each vertex is one pixel of the lower half; `cell` is its place there.
constexpr char vertex_prelude[] = R"(
out vec4 colour;
ivec2 cell() { return ivec2(gl_VertexID % 16, gl_VertexID / 16); }
vec2 at(ivec2 c) { return (vec2(c) + 0.5) / vec2(16.0, 16.0) * 2.0 - 1.0; }
)";

// One program to draw on both paths. A scene with a geometry shader pairs it with
// `passthrough_vertex`, since that shader takes `place` as its input and does the sampling itself.
struct scene {
  const char* name;
  const char* extensions;  // needed by the vertex shader, or empty
  const char* vertex_body;
  // A whole source with its own #version line, unlike `vertex_body`, which is appended to the
  // version line, the extensions and the prelude.
  const char* geometry;  // or null
};

// Hands the point's clip-space position on as `place`. Its `colour` is only a placeholder, because
// the geometry shader writes an output of that name itself.
constexpr char passthrough_vertex[] = R"(
out vec2 place;
void main() { place = at(cell()); gl_Position = vec4(place, 0.0, 1.0); colour = vec4(0.0); }
)";

// The index arithmetic in these shaders is tied to the sizes in `bind_textures`. Fetches stay
// inside each level because the coordinate is shifted with it: x = 7 at level 3 becomes 0, the
// only texel there. Likewise % 40 matches the 40 texels of the buffer range, and % 32 the 32
// vectors of the storage buffer. The uniform names must match the strings passed there too.
constexpr scene scenes[] = {
    {"texel fetches from the levels of a 2-D texture", "",
     R"(uniform sampler2D plane;
void main() {
  ivec2 c = cell(); int level = (c.x + c.y) % 4;
  colour = texelFetch(plane, ivec2(c.x % 8, c.y % 8) >> level, level);
  gl_Position = vec4(at(c), 0.0, 1.0);
})",
     nullptr},
    {"filtered 2-D samples between levels, with a bias and a gradient", "",
     R"(uniform sampler2D plane;
void main() {
  ivec2 c = cell(); vec2 uv = (vec2(c) + vec2(0.3, 0.7)) / 5.0;
  colour = c.y < 4 ? textureLod(plane, uv, float(c.x % 5) * 0.6)
         : c.y < 8 ? textureGrad(plane, uv, vec2(0.2, 0.0), vec2(0.0, 0.4))
                   : textureLod(plane, -uv, 1.25);
  gl_Position = vec4(at(c), 0.0, 1.0);
})",
     nullptr},
    {"layers of an array, faces of a cube and slices of a volume", "",
     R"(uniform sampler2DArray layers; uniform samplerCube cube; uniform sampler3D volume;
void main() {
  ivec2 c = cell(); vec2 uv = (vec2(c) + 0.5) / 16.0;
  vec3 direction = vec3(uv * 2.0 - 1.0, c.x % 2 == 0 ? 0.6 : -0.6).zxy;
  colour = c.y < 5 ? texture(layers, vec3(uv, float(c.y % 3)))
         : c.y < 11 ? textureLod(cube, direction, 0.0)
                    : texture(volume, vec3(uv.yx, uv.x * uv.y));
  gl_Position = vec4(at(c), 0.0, 1.0);
})",
     nullptr},
    {"a buffer texture, sizes of levels and an integer texture", "",
     R"(uniform samplerBuffer elements; uniform sampler2D plane; uniform usampler2D counts;
void main() {
  ivec2 c = cell();
  ivec2 size = textureSize(plane, c.x % 4);
  uvec4 count = texelFetch(counts, ivec2(c.x % 4, c.y % 4), 0);
  colour = c.y < 6 ? texelFetch(elements, gl_VertexID % 40)
         : c.y < 12 ? vec4(vec2(size) / 8.0, float(textureSize(elements)) / 64.0, 1.0)
                    : vec4(count) / 255.0;
  gl_Position = vec4(at(c), 0.0, 1.0);
})",
     nullptr},
    {"a geometry shader that samples and emits two points for each", "", passthrough_vertex,
     R"(#version 330 core
layout(points) in;
layout(points, max_vertices = 2) out;
in vec2 place[];
out vec4 colour;
uniform sampler2D plane; uniform sampler2DArray layers;
void main() {
  vec2 uv = place[0] * 0.5 + 0.5;
  gl_Position = vec4(place[0].x, place[0].y * 0.5 - 0.5, 0.0, 1.0);
  colour = textureLod(plane, uv * 1.5, uv.x * 3.0);
  EmitVertex();
  gl_Position = vec4(place[0].x, place[0].y * 0.5 + 0.5, 0.0, 1.0);
  colour = texelFetch(layers, ivec3(ivec2(uv * 4.0) % 4, 2), 0);
  EmitVertex();
})"},
    {"images and storage buffers read by vertices",
     "#extension GL_ARB_shader_image_load_store : require\n#extension GL_ARB_shader_storage_buffer_object : require",
     R"(layout(rgba8) readonly uniform image2D picture;
layout(std430, binding = 0) readonly buffer values { vec4 value[]; };
void main() {
  ivec2 c = cell();
  colour = c.y < 8 ? imageLoad(picture, ivec2(c.x % 8, c.y)) : value[gl_VertexID % 32];
  gl_Position = vec4(at(c), 0.0, 1.0);
})",
     nullptr},
};

// Of a shader or a program.
template <typename Get, typename Log>
void expect_success(GLuint object, GLenum status_name, Get get, Log get_log) {
  GLint status = 0;
  (gl().*get)(object, status_name, &status);
  // Zeroed, so that it prints as an empty string if the call writes nothing. A longer log is cut
  // off at the buffer's size.
  char log[4096] = {};
  (gl().*get_log)(object, sizeof log, nullptr, log);
  // An expectation rather than an assertion: the run goes on, and the driver's log is printed with
  // the failure.
  EXPECT_TRUE(status) << log;
}

// Returns the shader's name even when compilation fails; the failure is recorded by
// `expect_success`, so callers need no check of their own.
GLuint compile(GLenum type, const std::string& text) {
  const GLuint shader = gl().CreateShader(type);
  const char* source = text.c_str();
  gl().ShaderSource(shader, 1, &source, nullptr);
  gl().CompileShader(shader);
  expect_success(shader, GL_COMPILE_STATUS, &gl_dispatch_table::GetShaderiv, &gl_dispatch_table::GetShaderInfoLog);
  return shader;
}

// Builds the linked program of a scene and returns it even if linking failed, with the failure
// already recorded.
GLuint program_for(const scene& s) {
  const GLuint program = gl().CreateProgram();
  // The order is fixed by GLSL: #version comes first, and #extension lines precede all other code.
  // `extensions` has no newline at its end; the one that opens the prelude's raw string separates
  // them.
  const std::string vertex = std::string("#version 330 core\n") + s.extensions + vertex_prelude;
  std::vector<GLuint> shaders = {compile(GL_VERTEX_SHADER, vertex + s.vertex_body),
                                 compile(GL_FRAGMENT_SHADER, fragment_source)};
  if (s.geometry) shaders.push_back(compile(GL_GEOMETRY_SHADER, s.geometry));
  for (GLuint shader : shaders) {
    gl().AttachShader(program, shader);
    // An attached shader is only marked for deletion here and lives as long as the program holds
    // it, so linking below still works.
    gl().DeleteShader(shader);
  }
  gl().LinkProgram(program);
  expect_success(program, GL_LINK_STATUS, &gl_dispatch_table::GetProgramiv, &gl_dispatch_table::GetProgramInfoLog);
  return program;
}

// One 32-bit number makes one texel of four 8-bit channels.
std::vector<uint32_t> random_texels(std::mt19937& random, size_t count) {
  std::vector<uint32_t> texels(count);
  for (uint32_t& texel : texels) texel = random();
  return texels;
}

// Every kind of texture that the scenes read, each on a unit of its own, with the same texels on every driver.
void bind_textures(GLuint program) {
  // The seed is fixed and the standard defines this generator's sequence, so both draws of a scene
  // upload equal data. That holds only while the calls below run in the same order for each.
  std::mt19937 random(5);
  GLuint names[7] = {};
  gl().GenTextures(7, names);
  // Leaves the unit active, so the upload and parameter calls that follow act on this texture. The
  // index picks both the unit and the entry in `names`. Uniform1i sets the program in use, which
  // must therefore be `program`; for a uniform that the scene lacks, the location is -1 and GL
  // ignores the call.
  const auto unit = [&](unsigned index, GLenum target, const char* uniform) {
    gl().ActiveTexture(GL_TEXTURE0 + index);
    gl().BindTexture(target, names[index]);
    gl().Uniform1i(gl().GetUniformLocation(program, uniform), GLint(index));
  };
  unit(0, GL_TEXTURE_2D, "plane");
  // Sizes 8, 4, 2 and 1: the full chain that the mipmapped filter below needs for the texture to
  // be complete.
  for (GLint level = 0, size = 8; level < 4; ++level, size /= 2)
    gl().TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    random_texels(random, size * size).data());
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  // S keeps the default repeat, so a path that mixed up the two wrap modes would show in the
  // samples beyond the edges, such as those at -uv.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);

  unit(1, GL_TEXTURE_2D_ARRAY, "layers");
  gl().TexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 4, 4, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  random_texels(random, 4 * 4 * 3).data());
  // Only level 0 exists, and GL's default minifying filter wants mipmaps; without this the texture
  // would be incomplete.
  gl().TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  unit(2, GL_TEXTURE_CUBE_MAP, "cube");
  // The enums of the six faces are consecutive, which makes this loop valid.
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
    gl().TexImage2D(face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, random_texels(random, 16).data());
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Filters across the edge of a face wrap alike on both paths only when they clamp.
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
    gl().TexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);

  unit(3, GL_TEXTURE_3D, "volume");
  gl().TexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, random_texels(random, 64).data());
  gl().TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);

  GLuint buffers[2] = {};
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_TEXTURE_BUFFER, buffers[0]);
  const std::vector<uint32_t> elements = random_texels(random, 48);
  gl().BufferData(GL_TEXTURE_BUFFER, GLsizeiptr(elements.size() * 4), elements.data(), GL_STATIC_DRAW);
  unit(4, GL_TEXTURE_BUFFER, "elements");
  // Starts 32 bytes in, past the first 8 texels, and ends exactly at the buffer's end: 32 + 160 =
  // 192 = 48 * 4. A path that ignored the offset would read other texels.
  gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffers[0], 32, 40 * 4);

  unit(5, GL_TEXTURE_2D, "counts");
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, 4, 4, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE,
                  random_texels(random, 16).data());
  // Integer textures cannot be filtered, so anything but nearest would leave this one incomplete.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  // A unit that no sampler uses: binding here keeps the textures above in place. The scene reads
  // this texture through image unit 0 instead.
  gl().ActiveTexture(GL_TEXTURE6);
  gl().BindTexture(GL_TEXTURE_2D, names[6]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, random_texels(random, 64).data());
  // Skipped where the dispatch table has no such entry point.
  if (gl().BindImageTexture) {
    gl().BindImageTexture(0, names[6], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    gl().Uniform1i(gl().GetUniformLocation(program, "picture"), 0);
  }
  std::vector<float> values(32 * 4);
  // Multiples of 1/255, which match the steps of an 8-bit colour channel.
  for (float& value : values) value = float(random() % 256) / 255.0f;
  gl().BindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
  gl().BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(values.size() * 4), values.data(), GL_STATIC_DRAW);
  gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[1]);
  gl().ActiveTexture(GL_TEXTURE0);
}

// Builds everything anew in a context of its own, so no state passes from one path to the other.
// The program must be in use before `bind_textures` sets its uniforms.
std::vector<std::array<uint8_t, 4>> draw(driver_kind driver, const scene& s) {
  driver_context context(driver, gl_api::core);
  context.bind_framebuffer(side, side);
  const GLuint program = program_for(s);
  gl().UseProgram(program);
  bind_textures(program);
  // The core profile draws only with a vertex array bound, even though these shaders read no
  // attributes and work from gl_VertexID alone.
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().DrawArrays(GL_POINTS, 0, side * side);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  return context.read_colors();
}

// Draws each scene once per path and compares the pixels channel by channel.
TEST(compiled_vertex_code, draws_what_the_interpreter_draws) {
  {
    // Makes sure that the two driver kinds really differ. If both interpreted, every comparison
    // below would pass without testing anything.
    const driver_context probe(driver_kind::spanpipe_compiled, gl_api::core);
    ASSERT_NE(
        probe.ctx().consts.stage[VORL_SHADER_VERTEX].max_instructions,
        driver_context(driver_kind::spanpipe, gl_api::core).ctx().consts.stage[VORL_SHADER_VERTEX].max_instructions)
        << "the vertex stage does not answer for compiled code";
  }
  for (const scene& s : scenes) {
    SCOPED_TRACE(s.name);
    const auto interpreted = draw(driver_kind::spanpipe, s);
    const auto compiled = draw(driver_kind::spanpipe_compiled, s);
    unsigned lit = 0, different = 0;
    for (size_t i = 0; i < interpreted.size(); ++i) {
      // Counts pixels with any non-zero channel, for the check against blank scenes at the end.
      lit += interpreted[i] != std::array<uint8_t, 4>{};
      for (unsigned channel = 0; channel < 4; ++channel)
        if (std::abs(int(interpreted[i][channel]) - int(compiled[i][channel])) > 2) {
          // Counts every channel that is more than 2 steps apart (100 against 102 passes, 103 does
          // not) but describes only the first four, to keep the output short.
          if (different++ < 4)
            ADD_FAILURE() << "pixel " << i % side << "," << i / side << " channel " << channel << ": interpreted "
                          << int(interpreted[i][channel]) << ", compiled " << int(compiled[i][channel]);
        }
    }
    EXPECT_EQ(different, 0u);
    // Two empty images would agree as well, so more than 64 of the 256 pixels must be drawn.
    EXPECT_GT(lit, side * side / 4) << "the scene draws too little to compare";
  }
}

}  // namespace
}  // namespace brelind
