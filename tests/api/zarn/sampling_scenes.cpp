// Scenes that sample cube maps, read three-component vertex formats that the device cannot fetch whole, draw points
// of every size and run long vertex shaders, drawn by zarn and by lanepipe.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "examples/common/program.h"
#include "support/vulkan/vulkan_device.h"
#include "switch_over_cells.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// One colour for each face, in the order of GL_TEXTURE_CUBE_MAP_POSITIVE_X and the five faces after it.
constexpr std::array<std::array<GLubyte, 4>, 6> face_colours = {{
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
    {255, 255, 0, 255},
    {255, 0, 255, 255},
    {0, 255, 255, 255},
}};

// The axis that each face stands for.
constexpr std::array<std::array<float, 3>, 6> face_axes = {{
    {1, 0, 0},
    {-1, 0, 0},
    {0, 1, 0},
    {0, -1, 0},
    {0, 0, 1},
    {0, 0, -1},
}};

void nearest_clamped(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A 4x4 2D texture of four colours, on the bound unit, with the same sampling state as the cube maps below.
void bind_2d_texture() {
  GLubyte texels[4 * 4 * 4];
  for (int i = 0; i < 16; ++i) {
    texels[i * 4 + 0] = GLubyte((i % 4) * 85);
    texels[i * 4 + 1] = GLubyte((i / 4) * 85);
    texels[i * 4 + 2] = 128;
    texels[i * 4 + 3] = 255;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  nearest_clamped(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
}

// A cube map whose faces are each one colour at every level, the colour of a level darker than the one above it.
void bind_cube_map(int levels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  nearest_clamped(GL_TEXTURE_CUBE_MAP);
  if (levels > 1) glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  for (int face = 0; face < 6; ++face) {
    for (int level = 0; level < levels; ++level) {
      const int side = 1 << (levels - 1 - level);
      std::vector<GLubyte> texels;
      for (int i = 0; i < side * side; ++i)
        for (int c = 0; c < 4; ++c)
          texels.push_back(c == 3 ? 255 : GLubyte(face_colours[face][c] * (levels - level) / levels));
      glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, GL_RGBA8, side, side, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, texels.data());
    }
  }
}

// Six rectangles in two rows, one for each face, with the face's axis in `axis` while it is drawn.
void six_rectangles(GLint axis) {
  for (int face = 0; face < 6; ++face) {
    glUniform3fv(axis, 1, face_axes[face].data());
    const float x = -0.9f + 0.6f * float(face % 3), y = face < 3 ? 0.1f : -0.8f;
    rectangle(x, y, x + 0.5f, y + 0.6f);
  }
}

constexpr char plain_vertex_shader[] =
    "varying vec2 uv;\n"
    "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n";

// A 2D texture drawn on unit 0 first, then a cube map on the same unit under the same sampling state: the cube
// program must sample a cube map, not what was bound for the 2D texture's program.
TEST_F(zarn_scenes, cube_map_sampled_after_a_2d_texture_on_the_same_unit) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_2d_texture();
    const GLuint flat = build_program(
        {{GL_VERTEX_SHADER, plain_vertex_shader},
         {GL_FRAGMENT_SHADER,
          "uniform sampler2D image;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(image, uv); }\n"}});
    glUseProgram(flat);
    rectangle(-1, -1, -0.9f, 1);
    bind_cube_map(1);
    const GLuint cube =
        build_program({{GL_VERTEX_SHADER, plain_vertex_shader},
                       {GL_FRAGMENT_SHADER,
                        "uniform samplerCube cube;\n"
                        "uniform vec3 axis;\n"
                        "varying vec2 uv;\n"
                        "void main() { gl_FragColor = textureCube(cube, axis + 0.1 * vec3(uv, 0.0)); }\n"}});
    glUseProgram(cube);
    six_rectangles(glGetUniformLocation(cube, "axis"));
    glUseProgram(0);
    glDeleteProgram(flat);
    glDeleteProgram(cube);
  });
}

// The same in the vertex stage, whose colour reaches the fragments as a varying.
TEST_F(zarn_scenes, cube_map_sampled_in_the_vertex_stage_after_a_2d_texture) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_2d_texture();
    const GLuint flat =
        build_program({{GL_VERTEX_SHADER,
                        "uniform sampler2D image;\n"
                        "varying vec4 colour;\n"
                        "void main() {\n"
                        "  colour = texture2DLod(image, vec2(0.4, 0.6), 0.0);\n"
                        "  gl_Position = gl_Vertex;\n"
                        "}\n"},
                       {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    glUseProgram(flat);
    rectangle(-1, -1, -0.9f, 1);
    bind_cube_map(1);
    const GLuint cube =
        build_program({{GL_VERTEX_SHADER,
                        "uniform samplerCube cube;\n"
                        "uniform vec3 axis;\n"
                        "varying vec4 colour;\n"
                        "void main() {\n"
                        "  colour = textureCubeLod(cube, axis, 0.0);\n"
                        "  gl_Position = gl_Vertex;\n"
                        "}\n"},
                       {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    glUseProgram(cube);
    six_rectangles(glGetUniformLocation(cube, "axis"));
    glUseProgram(0);
    glDeleteProgram(flat);
    glDeleteProgram(cube);
  });
}

// A mip-mapped cube map sampled at implicit levels, with no other texture sampled before: in the vertex stage,
// where that is the base level, and in the fragment stage, where the level follows the rate at which the face
// coordinates change across the screen, with a bias, and for directions longer than one (as projected ones are).
TEST_F(zarn_scenes, cube_map_levels_follow_the_face_coordinates) {
  constexpr int levels = 7;
  expect_same_pixels([&] {
    clear_to(0, 0, 0);
    bind_cube_map(levels);
    const GLuint in_vertices =
        build_program({{GL_VERTEX_SHADER,
                        "uniform samplerCube cube;\n"
                        "uniform vec3 axis;\n"
                        "varying vec4 colour;\n"
                        "void main() { colour = textureCube(cube, axis); gl_Position = gl_Vertex; }\n"},
                       {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    const GLuint in_fragments = build_program({{GL_VERTEX_SHADER, plain_vertex_shader},
                                               {GL_FRAGMENT_SHADER,
                                                "uniform samplerCube cube;\n"
                                                "uniform vec3 axis;\n"
                                                "uniform float reach, spread, bias;\n"
                                                "varying vec2 uv;\n"
                                                "void main() {\n"
                                                "  vec3 across = spread * vec3(uv - 0.5, 0.0);\n"
                                                "  vec3 direction = reach * axis + abs(axis.x) * across.zxy + "
                                                "abs(axis.y) * across.xzy + abs(axis.z) * across;\n"
                                                "  gl_FragColor = textureCube(cube, direction, bias);\n"
                                                "}\n"}});
    // Rows of the six faces: in the vertex stage, then in the fragment stage at a rate that gives level 2, the same
    // moved by a bias of one, and level 3 at three times the length.
    const struct {
      GLuint program;
      float reach, spread, bias;
    } rows[] = {{in_vertices, 1, 0, 0}, {in_fragments, 1, 1, 0}, {in_fragments, 1, 1, 1}, {in_fragments, 3, 6, 0}};
    for (int row = 0; row < 4; ++row) {
      glUseProgram(rows[row].program);
      if (rows[row].program == in_fragments) {
        glUniform1f(glGetUniformLocation(in_fragments, "reach"), rows[row].reach);
        glUniform1f(glGetUniformLocation(in_fragments, "spread"), rows[row].spread);
        glUniform1f(glGetUniformLocation(in_fragments, "bias"), rows[row].bias);
      }
      const GLint axis = glGetUniformLocation(rows[row].program, "axis");
      for (int face = 0; face < 6; ++face) {
        glUniform3fv(axis, 1, face_axes[face].data());
        // On pixel edges, 8 pixels by 12, 10 pixels apart and 16 rows.
        const float x = -1 + float(2 + 10 * face) / 32, y = -1 + float(2 + 16 * row) / 32;
        rectangle(x, y, x + 0.25f, y + 0.375f);
      }
    }
    glUseProgram(0);
    glDeleteProgram(in_vertices);
    glDeleteProgram(in_fragments);
  });
}

// A texture of a linear magnification filter and a nearest, mipmapped minification filter switches over at half a
// level in the OpenGL ES 2.0 context that the device gives, and at 0 in ES 3 and desktop contexts. With full variant
// keys the key names the samplers that switch over at 0.5; with optimal keys (forced here by the optimal_keys run of
// these scenes) the draw pushes them to the shaders.
TEST_F(zarn_scenes, lookups_switch_over_where_the_contexts_api_puts_it) {
  const struct {
    scene_context kind;
    bool half_level;
  } contexts[] = {
      {{}, false},
      {{EGL_OPENGL_ES_API, EGL_OPENGL_ES2_BIT, {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE}}, true},
      {{EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}}, false},
  };
  for (const auto& context : contexts) {
    // The device may be too small for OpenGL ES 3.
    if (scoped_environment environment;
        !egl_session(headless_display(environment), "zarn").config(EGL_PBUFFER_BIT, context.kind.renderable))
      continue;
    std::string version;
    bool half_level = false;
    const pixels drawn = draw_on(
        "zarn",
        [&] {
          version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
          half_level = switches_over_at_half_level();
          draw_switch_over_cells();
        },
        1, context.kind);
    if (vulkan_device_returns_no_data()) return;
    SCOPED_TRACE(version);
    EXPECT_EQ(half_level, context.half_level);
    ASSERT_EQ(drawn.size(), size_t(4 * scene_size * scene_size));
    picture read = {scene_size, scene_size, std::vector<rgba8>(size_t(scene_size * scene_size))};
    std::memcpy(read.pixels.data(), drawn.data(), drawn.size());
    EXPECT_EQ(count_switch_over_faults(read, half_level), 0);
  }
}

// A triangle whose positions are three-component byte or short attributes, normalised or scaled by the shader, from
// client memory or a buffer, packed or with a stride; its colour comes from the same components, so each shows.
struct small_position_case {
  GLenum type;
  bool normalized;
  GLsizei stride;  // 0: packed
  bool in_buffer;
};

template <class T>
std::vector<uint8_t> positions(const small_position_case& c) {
  // Corners in units of the type's positive range, as x, y, z: on pixel corners, with edges whose slopes keep
  // every pixel centre well off them.
  const float corners[3][3] = {{-0.75f, -0.75f, 0.2f}, {0.75f, -0.75f, 0.9f}, {0.0f, 0.75f, -0.6f}};
  const float range = c.normalized ? (sizeof(T) == 1 ? 127.0f : 32767.0f) : (sizeof(T) == 1 ? 100.0f : 1000.0f);
  const size_t stride = c.stride ? size_t(c.stride) : 3 * sizeof(T);
  std::vector<uint8_t> bytes(stride * 3, 0xcd);
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) {
      const T value = T(corners[v][i] * range);
      std::memcpy(bytes.data() + stride * size_t(v) + size_t(i) * sizeof(T), &value, sizeof(T));
    }
  return bytes;
}

TEST_F(zarn_scenes, three_component_byte_and_short_positions) {
  if (optimal_keys_forced()) GTEST_SKIP() << "variants of optimal keys do not fetch attributes in components";
  const small_position_case cases[] = {
      {GL_BYTE, false, 0, false}, {GL_BYTE, true, 0, true},   {GL_BYTE, false, 5, true},    {GL_BYTE, true, 17, false},
      {GL_SHORT, false, 0, true}, {GL_SHORT, true, 0, false}, {GL_SHORT, false, 10, false}, {GL_SHORT, true, 20, true},
  };
  for (const small_position_case& c : cases) {
    SCOPED_TRACE(std::string(c.type == GL_BYTE ? "byte" : "short") + (c.normalized ? " normalised" : "") + ", stride " +
                 std::to_string(c.stride) + (c.in_buffer ? ", buffer" : ", client memory"));
    expect_same_pixels([&] {
      clear_to(0, 0, 0.2f);
      const GLuint program =
          build_program({{GL_VERTEX_SHADER,
                          "attribute vec4 position;\n"
                          "attribute vec4 tint;\n"
                          "uniform float scale;\n"
                          "varying vec4 colour;\n"
                          "void main() {\n"
                          "  vec3 p = position.xyz * scale;\n"
                          "  colour = vec4(p * 0.5 + 0.5, 1.0) * tint;\n"
                          "  gl_Position = vec4(p.xy, 0.0, position.w);\n"
                          "}\n"},
                         {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
      glUseProgram(program);
      const float range = c.normalized ? 1.0f : (c.type == GL_BYTE ? 100.0f : 1000.0f);
      glUniform1f(glGetUniformLocation(program, "scale"), 1.0f / range);
      const std::vector<uint8_t> bytes = c.type == GL_BYTE ? positions<int8_t>(c) : positions<int16_t>(c);
      GLuint buffer = 0;
      if (c.in_buffer) {
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
      }
      const GLint position = glGetAttribLocation(program, "position");
      glVertexAttribPointer(position, 3, c.type, c.normalized, c.stride, c.in_buffer ? nullptr : bytes.data());
      glEnableVertexAttribArray(position);
      glVertexAttrib4f(glGetAttribLocation(program, "tint"), 1, 0.75f, 1, 1);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glDisableVertexAttribArray(position);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      if (buffer) glDeleteBuffers(1, &buffer);
      glUseProgram(0);
      glDeleteProgram(program);
    });
  }
}

// Points of sizes from the least to the greatest of the aliased range, each alone at a pixel centre, coloured by
// their point coordinate: every pixel that a point covers holds the coordinate that the standard's equations give,
// (1/2 + (x + 1/2 - x_w) / size, 1/2 - (y + 1/2 - y_w) / size) with the origin at the upper left.
TEST_F(zarn_scenes, points_across_the_aliased_size_range_read_their_point_coordinates) {
  std::vector<float> sizes;
  draw_on("zarn", [&] {
    GLfloat range[2] = {};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    sizes = {range[0], 25, (range[0] + range[1]) / 2, range[1]};
  });
  ASSERT_EQ(sizes.size(), 4u);
  constexpr float centre = 32.5f;  // in window coordinates, on both axes
  for (float point_size : sizes) {
    SCOPED_TRACE("size " + std::to_string(point_size));
    const pixels drawn = draw_on("zarn", [&] {
      clear_to(0, 0, 0);
      const GLuint program = build_program(
          {{GL_VERTEX_SHADER,
            "attribute vec4 position;\n"
            "attribute float size;\n"
            "void main() { gl_PointSize = size; gl_Position = position; }\n"},
           {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(gl_PointCoord, 1.0, 1.0); }\n"}});
      glUseProgram(program);
      glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
      glEnable(GL_POINT_SPRITE);
      const float position[2] = {centre / 32 - 1, centre / 32 - 1};
      const GLint at = glGetAttribLocation(program, "position"), size = glGetAttribLocation(program, "size");
      glVertexAttribPointer(at, 2, GL_FLOAT, GL_FALSE, 0, position);
      glVertexAttribPointer(size, 1, GL_FLOAT, GL_FALSE, 0, &point_size);
      glEnableVertexAttribArray(at);
      glEnableVertexAttribArray(size);
      glDrawArrays(GL_POINTS, 0, 1);
      glDisableVertexAttribArray(at);
      glDisableVertexAttribArray(size);
      glDisable(GL_POINT_SPRITE);
      glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
      glUseProgram(0);
      glDeleteProgram(program);
    });
    ASSERT_EQ(drawn.size(), size_t(scene_size * scene_size * 4));
    // The mock device draws no points to read back.
    if (vulkan_device_returns_no_data()) continue;
    int covered = 0, wrong = 0;
    for (int y = 0; y < scene_size; ++y)
      for (int x = 0; x < scene_size; ++x) {
        const uint8_t* pixel = &drawn[size_t(y * scene_size + x) * 4];
        const float dx = float(x) + 0.5f - centre, dy = float(y) + 0.5f - centre;
        const bool inside = std::fabs(dx) < point_size / 2 && std::fabs(dy) < point_size / 2;
        if (!inside) {
          EXPECT_EQ(pixel[2], 0) << "(" << x << ", " << y << ") lies outside the point";
          continue;
        }
        ++covered;
        const float s = 0.5f + dx / point_size, t = 0.5f - dy / point_size;
        if (std::abs(int(pixel[0]) - int(std::lround(s * 255))) > 2 ||
            std::abs(int(pixel[1]) - int(std::lround(t * 255))) > 2 || pixel[2] != 255) {
          if (wrong++ < 4)
            ADD_FAILURE() << "(" << x << ", " << y << ") holds " << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                          << int(pixel[2]) << ", not " << s * 255 << ", " << t * 255 << ", 255";
        }
      }
    EXPECT_GT(covered, 0);
    EXPECT_EQ(wrong, 0);
  }
}

// The point coordinate from either origin, on the window's buffer and in a framebuffer object, whose rows run the
// other way.
TEST_F(zarn_scenes, point_coordinates_follow_the_origin_in_windows_and_framebuffers) {
  for (GLint origin : {GL_UPPER_LEFT, GL_LOWER_LEFT})
    for (bool framebuffer : {false, true}) {
      SCOPED_TRACE(std::string(origin == GL_UPPER_LEFT ? "upper left" : "lower left") +
                   (framebuffer ? ", framebuffer object" : ", window"));
      expect_same_pixels([&] {
        if (framebuffer) bind_texture_framebuffer(scene_size, scene_size);
        clear_to(0, 0, 0);
        const GLuint program = build_program(
            {{GL_VERTEX_SHADER, "void main() { gl_PointSize = 25.0; gl_Position = gl_Vertex; }\n"},
             {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(gl_PointCoord, 0.5, 1.0); }\n"}});
        glUseProgram(program);
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glEnable(GL_POINT_SPRITE);
        glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, origin);
        glBegin(GL_POINTS);
        glVertex2f(0.5f / 32, 0.5f / 32);  // a pixel centre
        glEnd();
        glUseProgram(0);
        glDeleteProgram(program);
      });
    }
}

// A texture's level drawn from another level of the same texture, which is no feedback loop: the sampled level and
// the attached one are in the layouts of their own uses.
TEST_F(zarn_scenes, one_level_of_a_texture_drawn_from_another) {
  expect_same_pixels([] {
    GLuint texture = 0, target = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (GLint level = 0; level < 5; ++level)
      glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, 16 >> level, 16 >> level, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    clear_to(0.8f, 0.4f, 0.2f);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 1);
    glViewport(0, 0, 8, 8);
    clear_to(0, 0, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 0.5f, 1, 1);
    rectangle(-1, -1, 0.5f, 0.5f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, scene_size, scene_size);
    clear_to(0, 0, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
    glColor4f(1, 1, 1, 1);
    rectangle(-0.75f, -0.75f, 0.75f, 0.75f);
    glDisable(GL_TEXTURE_2D);
    glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &texture);
  });
}

// A legacy shadow lookup of which one component is read, the first or another, under each depth texture mode: a
// column for each component, a row for each mode, over a depth ramp compared with 0.5.
TEST_F(zarn_scenes, one_component_of_a_legacy_shadow_lookup_under_each_depth_mode) {
  expect_same_pixels([] {
    clear_to(0, 0, 0.5f);
    std::vector<GLfloat> depths;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) depths.push_back(float(x) / 3.0f);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    nearest_clamped(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    constexpr std::array<const char*, 4> components = {"r", "g", "b", "a"};
    constexpr std::array<GLint, 3> modes = {GL_LUMINANCE, GL_INTENSITY, GL_ALPHA};
    for (size_t column = 0; column < components.size(); ++column) {
      const std::string fragment = std::string(
                                       "uniform sampler2DShadow depths;\n"
                                       "varying vec2 uv;\n"
                                       "void main() {\n"
                                       "  gl_FragColor = vec4(shadow2D(depths, vec3(uv, 0.5)).") +
                                   components[column] + ", 0.25, 0.75, 1.0);\n}\n";
      const GLuint program = build_program({{GL_VERTEX_SHADER, plain_vertex_shader}, {GL_FRAGMENT_SHADER, fragment}});
      glUseProgram(program);
      glUniform1i(glGetUniformLocation(program, "depths"), 0);
      for (size_t row = 0; row < modes.size(); ++row) {
        glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, modes[row]);
        const float x = -0.95f + 0.48f * float(column), y = -0.9f + 0.6f * float(row);
        rectangle(x, y, x + 0.4f, y + 0.5f);
      }
      glUseProgram(0);
      glDeleteProgram(program);
    }
    glDeleteTextures(1, &texture);
  });
}

// A vertex shader with loops, arrays, structures, matrices, functions and built-in functions, whose colour varies
// over the rectangle.
TEST_F(zarn_scenes, vertex_shader_with_many_language_features) {
  expect_same_pixels(
      [] {
        clear_to(0, 0, 0);
        const GLuint program = build_program(
            {{GL_VERTEX_SHADER,
              "#version 120\n"
              "struct light { vec3 direction; vec4 colour; float weights[3]; };\n"
              "uniform light lights[2];\n"
              "uniform mat3 turn;\n"
              "uniform int count;\n"
              "varying vec4 colour;\n"
              "const float table[4] = float[4](0.1, 0.4, 0.7, 1.0);\n"
              "float shade(light l, vec3 n, int i) {\n"
              "  float sum = 0.0;\n"
              "  for (int k = 0; k < 3; ++k) sum += l.weights[k] * table[i + k - 4 * ((i + k) / 4)];\n"
              "  return clamp(dot(normalize(l.direction), n), 0.0, 1.0) * sum;\n"
              "}\n"
              "void main() {\n"
              "  vec3 n = normalize(turn * vec3(gl_Vertex.xy, 1.0));\n"
              "  vec4 c = vec4(0.0);\n"
              "  for (int i = 0; i < count; ++i) {\n"
              "    if (i == 1 && n.x < -0.5) continue;\n"
              "    c += lights[i].colour * shade(lights[i], n, i);\n"
              "  }\n"
              "  mat2 m = mat2(cos(gl_Vertex.x), sin(gl_Vertex.y), -sin(gl_Vertex.x), cos(gl_Vertex.y));\n"
              "  vec2 w = m * gl_MultiTexCoord0.xy;\n"
              "  c.rg = mix(c.rg, fract(w * 3.0), 0.5);\n"
              "  c.b = smoothstep(-1.0, 1.0, sign(n.y) * length(w)) + step(0.5, abs(n.z)) * 0.1;\n"
              "  c.a = 1.0;\n"
              "  colour = clamp(c, 0.0, 1.0);\n"
              "  gl_Position = vec4((transpose(turn) * turn * gl_Vertex.xyz).xy, 0.0, 1.0);\n"
              "}\n"},
             {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
        glUseProgram(program);
        const float turn[9] = {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1};
        glUniformMatrix3fv(glGetUniformLocation(program, "turn"), 1, GL_FALSE, turn);
        glUniform1i(glGetUniformLocation(program, "count"), 2);
        const float directions[2][3] = {{0.3f, 0.5f, 1}, {-0.6f, 0.2f, 0.7f}};
        const float colours[2][4] = {{1, 0.6f, 0.2f, 1}, {0.2f, 0.5f, 1, 1}};
        const float weights[2][3] = {{0.5f, 0.3f, 0.2f}, {0.1f, 0.6f, 0.3f}};
        for (int i = 0; i < 2; ++i) {
          const std::string at = "lights[" + std::to_string(i) + "].";
          glUniform3fv(glGetUniformLocation(program, (at + "direction").c_str()), 1, directions[i]);
          glUniform4fv(glGetUniformLocation(program, (at + "colour").c_str()), 1, colours[i]);
          glUniform1fv(glGetUniformLocation(program, (at + "weights").c_str()), 3, weights[i]);
        }
        // A grid of small rectangles, so that the colours computed at many vertices show.
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            rectangle(-0.9f + 0.45f * float(x), -0.9f + 0.45f * float(y), -0.5f + 0.45f * float(x),
                      -0.5f + 0.45f * float(y));
        glUseProgram(0);
        glDeleteProgram(program);
      },
      3);
}

}  // namespace
}  // namespace brelind
