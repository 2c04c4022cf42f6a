// Small GL scenes drawn by zarn on the CPU Vulkan device, through our EGL as an application draws, and compared with
// the pixels that lanepipe draws of the same scene; the validation layer must stay silent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "examples/common/program.h"
#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

constexpr int size = scene_size;

TEST_F(zarn_scenes, indexed_triangles_from_client_memory) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const float v[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    const GLubyte idx[] = {0, 1, 2, 0, 2, 3};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, v);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
    glDisableClientState(GL_VERTEX_ARRAY);
  });
}

TEST_F(zarn_scenes, strip_in_the_current_colour) {
  expect_same_pixels([] {
    clear_to(0, 0, 0.5f);
    glColor4f(1, 0.5f, 0, 1);
    rectangle(-0.8f, -0.6f, 0.4f, 0.7f);
  });
}

TEST_F(zarn_scenes, clear_alone) {
  expect_same_pixels([] { clear_to(0.2f, 0.3f, 0.4f); }, 1, true);
}

TEST_F(zarn_scenes, triangle_of_interpolated_colours) {
  expect_same_pixels([] { triangle_scene(shading::fixed_function).draw(size, size); });
}

// Two immediate-mode draws with a colour change between them: the second binds constants uploaded into the buffer
// that the first bound, and every reference to it must be gone when the context goes.
TEST_F(zarn_scenes, two_strips_in_two_colours) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    glColor4f(1, 0, 0, 1);
    rectangle(-0.9f, -0.9f, 0.1f, 0.1f);
    glColor4f(0, 1, 0, 1);
    rectangle(-0.1f, -0.1f, 0.9f, 0.9f);
  });
}

TEST_F(zarn_scenes, blended_strips) {
  expect_same_pixels([] {
    clear_to(0, 0, 0.4f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 0, 0, 0.75f);
    rectangle(-0.8f, -0.8f, 0.3f, 0.3f);
    glColor4f(0, 1, 0, 0.5f);
    rectangle(-0.3f, -0.3f, 0.8f, 0.8f);
    glDisable(GL_BLEND);
  });
}

// The nearer strip is drawn first, so the depth test must keep it where the two overlap: in one pass, or with a pass
// into another framebuffer between the two and depth writes off for the farther strip, nothing cleared in between.
// Where the threaded context records how each pass uses its attachments (ZARN_DEBUG=rp), the depth test alone brings
// the depth buffer into that later pass.
namespace {

void draw_depth_tested_strips(bool across_passes) {
  clear_to(0, 0, 0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glColor4f(0, 0, 1, 1);
  rectangle(-0.2f, -0.2f, 0.8f, 0.8f, -0.5f);
  GLuint texture = 0, framebuffer = 0;
  if (across_passes) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDepthMask(GL_FALSE);
  }
  glColor4f(1, 1, 0, 1);
  rectangle(-0.8f, -0.8f, 0.4f, 0.4f, 0.5f);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

}  // namespace

TEST_F(zarn_scenes, depth_tested_strips) {
  expect_same_pixels([] { draw_depth_tested_strips(false); });
}

TEST_F(zarn_scenes, depth_tested_strips_across_passes) {
  expect_same_pixels([] { draw_depth_tested_strips(true); });
}

// A wall seen from a point of its own plane, as a cube map's face sees the side of a box whose top is level with the
// light: its upper edge lies on the eye's plane (w of 0) or just before it (w near 0). GL clips such vertices as any
// other, so the part of the wall within the view is drawn, with its depth.
TEST_F(zarn_scenes, a_wall_from_a_point_of_its_plane_is_clipped_like_any_other) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // The view's 90-degree perspective, of near and far planes 0.05 and 6; depth shows in red and, finer, in green.
    const GLuint program = build_program(
        {{GL_VERTEX_SHADER,
          "uniform float eye_distance, size;\n"
          "void main() {\n"
          "  vec3 v = gl_Vertex.xyz * size;\n"
          "  v.z -= eye_distance;\n"
          "  const float n = 0.05, f = 6.0;\n"
          "  gl_Position = vec4(v.xy, -(f + n) / (f - n) * v.z - 2.0 * f * n / (f - n), -v.z);\n"
          "}\n"},
         {GL_FRAGMENT_SHADER,
          "void main() { gl_FragColor = vec4(gl_FragCoord.z, fract(gl_FragCoord.z * 16.0), 0.0, 1.0); }\n"}});
    glUseProgram(program);
    const struct {
      float eye_distance, size;
    } views[] = {{0, 1}, {std::numeric_limits<float>::min(), 1}, {1e-9f, 1}, {0, 2}};
    constexpr int quarter = scene_size / 2;
    for (size_t i = 0; i < std::size(views); ++i) {
      glUniform1f(glGetUniformLocation(program, "eye_distance"), views[i].eye_distance);
      glUniform1f(glGetUniformLocation(program, "size"), views[i].size);
      glViewport(GLint(i % 2) * quarter, GLint(i / 2) * quarter, quarter, quarter);
      // The wall's upper edge at the eye's depth, its lower edge 2 before it, across the lower left of the view.
      glBegin(GL_TRIANGLE_STRIP);
      for (const auto& [x, y] : {std::pair(-0.143f, -1.601f), std::pair(-1.899f, -0.643f)})
        for (const float z : {0.0f, -2.0f}) glVertex3f(x, y, z);
      glEnd();
    }
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// Primitives that reach far outside the view, with a coordinate of 10^5 and a w of 1: the device clips them as they
// are, and nothing may move the parts within the view.
TEST_F(zarn_scenes, primitives_a_hundred_thousand_wide_are_clipped_where_they_are) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const GLuint program = build_program({{GL_VERTEX_SHADER,
                                           "uniform vec4 corners[3];\n"
                                           "void main() { gl_Position = corners[int(gl_Vertex.x)]; }\n"},
                                          {GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }\n"}});
    glUseProgram(program);
    constexpr float far = 1e5f;
    const struct {
      GLenum mode;
      float corners[3][4];
    } primitives[] = {
        {GL_LINES, {{-far, 0.6f, 0, 1}, {far, 0.6f, 0, 1}}},
        {GL_LINES, {{0.9f, -far, 0.5f, 1}, {0.7f, far, 0, 1}}},
        {GL_TRIANGLES, {{-far, -0.8f, 0, 1}, {far, -0.8f, 0, 1}, {0, -0.1f, 0.9f, 1}}},
    };
    for (const auto& primitive : primitives) {
      glUniform4fv(glGetUniformLocation(program, "corners"), 3, &primitive.corners[0][0]);
      glBegin(primitive.mode);
      for (int corner = 0; corner < (primitive.mode == GL_LINES ? 2 : 3); ++corner) glVertex2f(float(corner), 0);
      glEnd();
    }
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// A shadow map's face that sees the side of a box level with the light, as an omni light's pass draws it: the wall's
// upper edge lies on the eye's plane (a w of 0, or of a few millionths where the light's transform rounds), its lower
// edge 2 before it, with the near plane at 0.01 and the far plane at 6. The upper corners project millions of pixels
// away in a viewport of a shadow map's size, though they are clipped away; the wall keeps its coverage and its depth,
// which the light's later lookups compare with. The pbuffer shows the middle of the viewport.
TEST_F(zarn_scenes, a_shadow_maps_wall_from_a_point_of_its_plane_keeps_its_depth) {
  for (const int viewport : {512, 4096})
    for (const float upper_w : {0.0f, 1e-7f, 1e-6f, 2e-6f}) {
      SCOPED_TRACE(testing::Message() << viewport << " pixels wide, w " << upper_w);
      expect_same_pixels([=] {
        clear_to(0, 0, 0);
        glEnable(GL_DEPTH_TEST);
        // Depth shows in red and, finer, in green.
        const GLuint program = build_program(
            {{GL_VERTEX_SHADER,
              "uniform vec4 corners[4];\n"
              "void main() { gl_Position = corners[int(gl_Vertex.x)]; }\n"},
             {GL_FRAGMENT_SHADER,
              "void main() { gl_FragColor = vec4(gl_FragCoord.z, fract(gl_FragCoord.z * 64.0), 1.0, 1.0); }\n"}});
        glUseProgram(program);
        const float near_z = -0.02003f, lower_z = 1.98664f;
        const float corners[4][4] = {
            {-1, 0.5f, near_z, upper_w}, {1, 0.5f, near_z, upper_w}, {-1, -1, lower_z, 2}, {1, -1, lower_z, 2}};
        glUniform4fv(glGetUniformLocation(program, "corners"), 4, &corners[0][0]);
        glViewport((size - viewport) / 2, (size - viewport) / 2, viewport, viewport);
        glBegin(GL_TRIANGLE_STRIP);
        for (int corner = 0; corner < 4; ++corner) glVertex2f(float(corner), 0);
        glEnd();
        glUseProgram(0);
        glDeleteProgram(program);
      });
    }
}

// A rectangle drawn as lines over the same rectangle filled, with the polygon offset of lines pulling it nearer:
// every line pixel passes the depth test, as many as the lines draw alone.
TEST_F(zarn_scenes, polygon_offset_reaches_polygons_drawn_as_lines) {
  const auto outline = [](bool over_filled) {
    return [over_filled] {
      clear_to(0, 0, 0);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
      if (over_filled) {
        glColor4f(0, 0, 1, 1);
        rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.25f);
      }
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glPolygonOffset(-1, -8);
      glColor4f(1, 1, 0, 1);
      rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.25f);
      glDisable(GL_POLYGON_OFFSET_LINE);
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glDisable(GL_DEPTH_TEST);
    };
  };
  const auto line_pixels = [](const pixels& drawn) {
    int count = 0;
    for (size_t i = 0; i < drawn.size(); i += 4) count += drawn[i] > 128 && drawn[i + 1] > 128 && drawn[i + 2] < 64;
    return count;
  };
  const int alone = line_pixels(draw_on("zarn", outline(false)));
  const int offset = line_pixels(draw_on("zarn", outline(true)));
  // The mock device draws nothing, so there the lines have no pixels to count.
  if (vulkan_device_returns_no_data()) return;
  EXPECT_GT(alone, size * 2);
  EXPECT_EQ(offset, alone);
}

// The second context takes the batch states that the first handed back to the screen, with their descriptor pools:
// none of their sets may still belong to the first context's layouts.
TEST_F(zarn_scenes, a_context_made_after_another_is_gone_draws_the_same) {
  expect_same_pixels(
      [] {
        clear_to(0, 0, 0);
        // Enough batches to come to the states that drew.
        for (int i = 0; i < 8; ++i) {
          glColor4f(0.125f * float(i), 0.5f, 1, 1);
          rectangle(-0.5f + 0.1f * float(i), -0.5f, 0.5f, 0.5f);
          glFinish();
        }
      },
      2, false, 2);
}

// A renderbuffer that two contexts share keeps what one of them cleared it to after that one is gone, and the other
// reads it back through a framebuffer of its own.
TEST_F(zarn_scenes, a_shared_renderbuffer_outlives_the_context_that_drew_to_it) {
  scoped_environment environment;
  egl_session session(headless_display(environment), "zarn");
  const EGLDisplay display = session.display();
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
  ASSERT_TRUE(config);
  const EGLint extent[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, extent);
  eglBindAPI(EGL_OPENGL_API);
  const EGLContext drawer = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  const EGLContext reader = eglCreateContext(display, config, drawer, nullptr);
  ASSERT_NE(drawer, EGL_NO_CONTEXT);
  ASSERT_NE(reader, EGL_NO_CONTEXT);

  const auto attach = [](GLuint renderbuffer) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  };
  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, drawer));
  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
  attach(renderbuffer);
  glViewport(0, 0, size, size);
  clear_to(1, 0, 1);
  glFinish();
  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, reader));
  eglDestroyContext(display, drawer);

  attach(renderbuffer);
  pixels out(size_t(size * size * 4));
  glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteRenderbuffers(1, &renderbuffer);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, reader);
  eglDestroySurface(display, surface);
  // The mock device returns no pixels to read.
  if (vulkan_device_returns_no_data()) return;
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
  EXPECT_EQ(std::count(out.begin(), out.end(), uint8_t(255)), std::ptrdiff_t(size * size * 3));
}

// A 4x4 checker of four colours, nearest-filtered; deleted with the context.
void bind_checker_texture() {
  GLubyte texels[4 * 4 * 4];
  for (int i = 0; i < 16; ++i) {
    const int x = i % 4, y = i / 4;
    texels[i * 4 + 0] = GLubyte(x * 85);
    texels[i * 4 + 1] = GLubyte(y * 85);
    texels[i * 4 + 2] = (x + y) % 2 ? 255 : 0;
    texels[i * 4 + 3] = 255;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
}

// The texture modulated by the current colour.
TEST_F(zarn_scenes, textured_rectangle) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_checker_texture();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 0.5f, 1);
    rectangle(-0.75f, -0.75f, 0.75f, 0.75f);
    glDisable(GL_TEXTURE_2D);
  });
}

// A textured point sprite drawn after triangles: the sprite coordinates follow the primitive drawn, not the one drawn
// when the rasteriser state was bound.
TEST_F(zarn_scenes, point_sprite_after_triangles) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    glColor4f(0.2f, 0.4f, 0.6f, 1);
    rectangle(-0.9f, -0.9f, -0.5f, -0.5f);
    bind_checker_texture();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_POINT_SPRITE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointSize(24);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_POINTS);
    glVertex2f(0.25f, 0.25f);
    glEnd();
    glDisable(GL_POINT_SPRITE);
    glDisable(GL_TEXTURE_2D);
  });
}

// Triangles drawn as points, sprites of the texture, from the fixed-function stages and from a program that writes no
// point size: each corner is a textured square.
TEST_F(zarn_scenes, polygons_drawn_as_point_sprites) {
  for (const bool glsl : {false, true})
    expect_same_pixels([glsl] {
      clear_to(0, 0, 0);
      bind_checker_texture();
      GLuint program = 0;
      if (glsl) {
        program = build_program({{GL_VERTEX_SHADER, "void main() { gl_Position = gl_Vertex; }\n"},
                                 {GL_FRAGMENT_SHADER,
                                  "#version 120\nuniform sampler2D t;\n"
                                  "void main() { gl_FragColor = texture2D(t, gl_PointCoord); }\n"}});
        glUseProgram(program);
      }
      glEnable(GL_TEXTURE_2D);
      glEnable(GL_POINT_SPRITE);
      glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
      glPointSize(12);
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      glColor4f(1, 1, 1, 1);
      rectangle(-0.5f, -0.5f, 0.5f, 0.5f);
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glDisable(GL_POINT_SPRITE);
      glDisable(GL_TEXTURE_2D);
      glUseProgram(0);
      if (program) glDeleteProgram(program);
    });
}

// The texture read through a sampler uniform of a GLSL program, at coordinates scaled past its edge.
TEST_F(zarn_scenes, textured_rectangle_from_glsl) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_checker_texture();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLuint program = build_program({{GL_VERTEX_SHADER,
                                           "varying vec2 uv;\n"
                                           "void main() {\n"
                                           "  uv = gl_MultiTexCoord0.xy * vec2(2.0, 1.5);\n"
                                           "  gl_Position = gl_Vertex;\n"
                                           "}\n"},
                                          {GL_FRAGMENT_SHADER,
                                           "uniform sampler2D checker;\n"
                                           "varying vec2 uv;\n"
                                           "void main() { gl_FragColor = texture2D(checker, uv).bgra; }\n"}});
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "checker"), 0);
    rectangle(-0.75f, -0.75f, 0.75f, 0.75f);
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// An attribute that the linked program reads but whose reads the compiled vertex shader has dropped, between two
// that it reads: its array stays enabled, and the pipeline lists no attribute that the shader does not declare.
TEST_F(zarn_scenes, an_attribute_whose_reads_compile_away) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const GLuint program = build_program({{GL_VERTEX_SHADER,
                                           "#version 120\n"
                                           "attribute vec2 corner;\n"
                                           "attribute float unread;\n"
                                           "attribute vec3 colour;\n"
                                           "varying vec4 shade;\n"
                                           "void main() {\n"
                                           "  shade = vec4(colour.rg, sin(vec3(unread, colour.b, 0.5)).y, 1.0);\n"
                                           "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                           "}\n"},
                                          {GL_FRAGMENT_SHADER,
                                           "#version 120\n"
                                           "varying vec4 shade;\n"
                                           "void main() { gl_FragColor = shade; }\n"}});
    glUseProgram(program);
    const float corners[] = {-0.75f, -0.75f, 0.75f, -0.75f, -0.75f, 0.75f, 0.75f, 0.75f};
    const float unread[] = {1, 2, 3, 4};
    const float colours[] = {1, 0, 0.5f, 0, 1, 0.25f, 0, 0, 1, 1, 1, 0};
    const std::pair<const char*, std::pair<GLint, const float*>> arrays[] = {
        {"corner", {2, corners}}, {"unread", {1, unread}}, {"colour", {3, colours}}};
    std::vector<GLuint> enabled;
    for (const auto& [name, array] : arrays) {
      // Where the front end sees that `unread` is unread, as at GL 2.1, it is not active and has no array.
      const GLint location = glGetAttribLocation(program, name);
      if (location < 0) continue;
      glVertexAttribPointer(GLuint(location), array.first, GL_FLOAT, GL_FALSE, 0, array.second);
      glEnableVertexAttribArray(GLuint(location));
      enabled.push_back(GLuint(location));
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (const GLuint location : enabled) glDisableVertexAttribArray(location);
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// A matrix varying of which the fragment shader reads the upper-left half: the varying's packed slot that only the
// part left unread fills is no output of the compiled vertex shader, which the validation layer reports on a device
// without VK_KHR_maintenance4 (where the fixture lets such reports of captured outputs by).
TEST_F(zarn_scenes, a_varying_read_in_part_leaves_no_output_unread) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const GLuint program = build_program({{GL_VERTEX_SHADER,
                                           "#version 120\n"
                                           "varying mat3 m;\n"
                                           "void main() {\n"
                                           "  m = mat3(gl_Color.rgb, gl_Color.gbr, gl_Color.brg);\n"
                                           "  gl_Position = gl_Vertex;\n"
                                           "}\n"},
                                          {GL_FRAGMENT_SHADER,
                                           "#version 120\n"
                                           "varying mat3 m;\n"
                                           "void main() { gl_FragColor = vec4(m[0].xy, m[1].xy); }\n"}});
    glUseProgram(program);
    glBegin(GL_TRIANGLE_STRIP);
    const float corners[][2] = {{-0.75f, -0.75f}, {0.75f, -0.75f}, {-0.75f, 0.75f}, {0.75f, 0.75f}};
    const float colours[][3] = {{1, 0, 0.5f}, {0, 1, 0.25f}, {0, 0, 1}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
      glColor3fv(colours[i]);
      glVertex2fv(corners[i]);
    }
    glEnd();
    glUseProgram(0);
    glDeleteProgram(program);
  });
  const std::string log = validation_log_text(scene_validation_log);
  EXPECT_EQ(log.find("WARNING-Shader-OutputNotConsumed"), std::string::npos) << log;
}

// Components of a varying that the vertex shader never writes read 0 (and the alpha of a colour 1) in the fragment
// shader: a varying written in part, beside one written whole, and a colour written without its alpha.
TEST_F(zarn_scenes, varying_components_that_the_vertex_shader_never_writes) {
  const pixels drawn = draw_on("zarn", [] {
    clear_to(0.5f, 0.5f, 0.5f);
    const GLuint program = build_program({{GL_VERTEX_SHADER,
                                           "#version 120\n"
                                           "varying vec4 v;\n"
                                           "varying vec4 whole;\n"
                                           "void main() {\n"
                                           "  v.xy = gl_Vertex.xy * 0.25 + 0.25;\n"
                                           "  whole = vec4(0.25, 0.5, 0.75, 1.0);\n"
                                           "  gl_FrontColor.rgb = vec3(0.75);\n"
                                           "  gl_Position = gl_Vertex;\n"
                                           "}\n"},
                                          {GL_FRAGMENT_SHADER,
                                           "#version 120\n"
                                           "varying vec4 v;\n"
                                           "varying vec4 whole;\n"
                                           "uniform int shown;\n"
                                           "void main() {\n"
                                           "  if (shown == 0) gl_FragColor = vec4(v.z, v.w, v.x, 1.0);\n"
                                           "  else if (shown == 1) gl_FragColor = vec4(v.w, whole.w, whole.y, v.y);\n"
                                           "  else gl_FragColor = vec4(gl_Color.ab, gl_Color.r, 1.0);\n"
                                           "}\n"}});
    glUseProgram(program);
    for (int shown = 0; shown < 3; ++shown) {
      glUniform1i(glGetUniformLocation(program, "shown"), shown);
      const float x0 = -1.0f + 2.0f * float(shown) / 3.0f;
      rectangle(x0, -1.0f, x0 + 2.0f / 3.0f, 1.0f);
    }
    glUseProgram(0);
    glDeleteProgram(program);
  });
  if (vulkan_device_returns_no_data()) return;
  // The middle of each third: x is 0.25 + 0.25 * gl_Vertex.x, and y at the middle row 0.25.
  const struct {
    int x;
    std::array<int, 4> rgba;
  } expected[] = {
      {size / 6, {0, 0, 21, 255}},
      {size / 2, {0, 255, 128, 64}},
      {5 * size / 6, {255, 191, 191, 255}},
  };
  for (const auto& [x, rgba] : expected)
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_NEAR(drawn[size_t((size / 2 * size + x) * 4 + channel)], rgba[size_t(channel)], 3)
          << "x " << x << " channel " << channel;
}

// One triangle wound each way, each coloured by the facing that the fragment shader reads.
TEST_F(zarn_scenes, front_and_back_faces_read_by_the_fragment_shader) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const GLuint program = build_program(
        {{GL_VERTEX_SHADER, "void main() { gl_Position = gl_Vertex; }\n"},
         {GL_FRAGMENT_SHADER,
          "void main() { gl_FragColor = gl_FrontFacing ? vec4(1.0, 0.5, 0.0, 1.0) : vec4(0.0, 0.25, 1.0, 1.0); }\n"}});
    glUseProgram(program);
    glBegin(GL_TRIANGLES);
    glVertex2f(-0.9f, -0.9f), glVertex2f(-0.1f, -0.9f), glVertex2f(-0.5f, 0.9f);  // counter-clockwise: front
    glVertex2f(0.1f, -0.9f), glVertex2f(0.5f, 0.9f), glVertex2f(0.9f, -0.9f);     // clockwise: back
    glEnd();
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// gl_FragColor goes to every draw buffer, and to none with no colour buffer: a depth-only pass first, then a
// framebuffer of two colour textures, whose second is read back.
TEST_F(zarn_scenes, frag_color_reaches_every_draw_buffer_and_none_without_one) {
  expect_same_pixels([] {
    const GLuint program =
        build_program({{GL_VERTEX_SHADER, "void main() { gl_Position = gl_Vertex; }\n"},
                       {GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(0.9, 0.4, 0.1, 1.0); }\n"}});
    GLuint textures[3] = {}, framebuffers[2] = {};
    glGenTextures(3, textures);
    glGenFramebuffers(2, framebuffers);
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      if (i == 2)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);
      else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glUseProgram(program);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[2], 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    rectangle(-0.5f, -0.5f, 0.5f, 0.5f);
    glDisable(GL_DEPTH_TEST);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[1], 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    clear_to(0, 0, 0.3f);
    rectangle(-0.6f, -0.4f, 0.7f, 0.5f);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

bool has_extension(const char* name) {
  const std::string_view list(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// Rows of triangles placed by their instance and shaped by their vertices' ids alone: an array draw from vertex 2,
// where the ids start at the first vertex, and an indexed draw, where they are the indices.
TEST_F(zarn_scenes, triangles_placed_by_vertex_and_instance_ids) {
  bool offered = true;
  draw_on("zarn", [&] { offered = has_extension("GL_ARB_draw_instanced") && has_extension("GL_EXT_gpu_shader4"); });
  if (!offered) GTEST_SKIP() << "zarn offers no instanced draws or no gl_VertexID on this device";
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const GLuint program = build_program(
        {{GL_VERTEX_SHADER,
          "#version 120\n"
          "#extension GL_EXT_gpu_shader4 : require\n"
          "#extension GL_ARB_draw_instanced : require\n"
          "uniform int first;\n"
          "uniform float row;\n"
          "varying vec4 colour;\n"
          "void main() {\n"
          "  int corner = gl_VertexID - first;\n"
          "  vec2 p = vec2(corner == 1 ? 0.5 : 0.0, corner == 2 ? 0.5 : 0.0);\n"
          "  float x = -0.9 + 0.6 * float(gl_InstanceIDARB);\n"
          "  gl_Position = vec4(p + vec2(x, row), 0.0, 1.0) + gl_Vertex * 0.0;\n"
          "  colour = vec4(float(gl_InstanceIDARB) / 2.0, 1.0 - float(gl_InstanceIDARB) / 2.0, float(corner) / 2.0, "
          "1.0);\n"
          "}\n"},
         {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    glUseProgram(program);
    const float unused[5 * 2] = {};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, unused);
    glUniform1i(glGetUniformLocation(program, "first"), 2);
    glUniform1f(glGetUniformLocation(program, "row"), 0.2f);
    glDrawArraysInstancedARB(GL_TRIANGLES, 2, 3, 3);
    // Corners 0, 1, 2 from the indices 2, 3, 4, in another winding.
    const GLubyte indices[] = {2, 4, 3};
    glUniform1f(glGetUniformLocation(program, "row"), -0.8f);
    glDrawElementsInstancedARB(GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, indices, 3);
    glDisableClientState(GL_VERTEX_ARRAY);
    glUseProgram(0);
    glDeleteProgram(program);
  });
}

// One frame of what the scenes above draw, and draws of several ranges: client arrays and indices, strips in two
// colours, blending, depth, a texture from GLSL, and multi-draws of arrays and of byte and short indices.
void many_draws() {
  clear_to(0, 0, 0.2f);
  const float v[] = {-0.9f, -0.9f, -0.5f, -0.9f, -0.5f, -0.5f, -0.9f, -0.5f};
  const GLubyte quad[] = {0, 1, 2, 0, 2, 3};
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, v);
  glColor4f(1, 1, 1, 1);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, quad);

  glEnable(GL_DEPTH_TEST);
  glColor4f(0, 0, 1, 1);
  rectangle(-0.4f, -0.9f, 0.2f, -0.3f, -0.5f);
  glColor4f(1, 1, 0, 1);
  rectangle(-0.6f, -0.7f, 0.0f, -0.1f, 0.5f);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 0, 0, 0.5f);
  rectangle(0.1f, -0.9f, 0.9f, -0.4f);
  glDisable(GL_BLEND);

  // Three strips of four vertices and three indexed triangles, each in one call.
  float strips[3 * 4 * 2];
  for (int i = 0; i < 3; ++i) {
    // Off the pixel grid, so that no pixel centre lies on an edge, where the drivers' rules may differ.
    const float x = -0.887f + 0.3f * float(i), y = 0.013f;
    const float corners[] = {x, y, x + 0.237f, y, x, y + 0.411f, x + 0.237f, y + 0.411f};
    std::copy(std::begin(corners), std::end(corners), strips + i * 8);
  }
  glVertexPointer(2, GL_FLOAT, 0, strips);
  const GLint firsts[] = {0, 4, 8};
  const GLsizei counts[] = {4, 4, 4};
  glColor4f(0, 1, 0.5f, 1);
  glMultiDrawArrays(GL_TRIANGLE_STRIP, firsts, counts, 3);
  const GLushort first_triangles[] = {0, 1, 2}, second_triangles[] = {4, 5, 6}, third_triangles[] = {8, 9, 10};
  const void* index_lists[] = {first_triangles, second_triangles, third_triangles};
  const GLsizei index_counts[] = {3, 3, 3};
  glTranslatef(0, 0.5f, 0);
  glColor4f(1, 0.5f, 0, 1);
  glMultiDrawElements(GL_TRIANGLES, index_counts, GL_UNSIGNED_SHORT, index_lists, 3);
  glLoadIdentity();
  glDisableClientState(GL_VERTEX_ARRAY);

  bind_checker_texture();
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "varying vec2 uv;\n"
                                         "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "uniform sampler2D checker;\n"
                                         "varying vec2 uv;\n"
                                         "void main() { gl_FragColor = texture2D(checker, uv); }\n"}});
  glUseProgram(program);
  rectangle(0.1f, 0.0f, 0.9f, 0.9f);
  glUseProgram(0);
  glDeleteProgram(program);
}

// Selection of triangles drawn between glBegin and glEnd under two names, then a drawing of what was hit: on a device
// that selects with a geometry shader the offset of each vertex's result passes from the vertex stage to it.
TEST_F(zarn_scenes, selection_of_triangles_drawn_between_begin_and_end) {
  expect_same_pixels([] {
    std::array<GLuint, 16> records{};
    glSelectBuffer(GLsizei(records.size()), records.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    for (GLuint name : {1u, 2u}) {
      glPushName(name);
      glBegin(GL_TRIANGLES);
      glVertex3f(-0.5f, -0.5f, 0);
      glVertex3f(0.5f, -0.5f, 0);
      glVertex3f(0, 0.5f, 0);
      glEnd();
      glPopName();
    }
    const GLint hits = glRenderMode(GL_RENDER);
    clear_to(0, 0, 0);
    glColor3f(hits == 2 ? 0.0f : 1.0f, hits == 2 && records[3] == 1 && records[7] == 2 ? 1.0f : 0.0f, 0);
    rectangle(-0.8f, -0.8f, 0.5f, 0.5f);
  });
}

// Display lists drawn by fixed-function processing and by a program, one of them deleted between calls of the other;
// with dynamic vertex input zarn draws them from the vertex states that they keep, and otherwise as arrays.
void display_lists() {
  clear_to(0, 0, 0);
  glNewList(1, GL_COMPILE);
  glColor3f(1, 0, 0);
  rectangle(-0.9f, -0.9f, 0, 0);
  // Quads, which the device does not draw, and which the list must not give it as they are.
  glBegin(GL_QUADS);
  glColor3f(1, 1, 0);
  glVertex2f(-0.9f, 0.1f);
  glVertex2f(-0.1f, 0.1f);
  glVertex2f(-0.1f, 0.9f);
  glVertex2f(-0.9f, 0.9f);
  glEnd();
  glEndList();
  glNewList(2, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  glColor3f(0, 1, 0);
  glVertex2f(0, 0);
  glColor3f(0, 0, 1);
  glVertex2f(0.9f, 0);
  glVertex2f(0.4f, 0.9f);
  glEnd();
  glEndList();
  glCallList(1);
  glCallList(2);
  glDeleteLists(1, 1);
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER,
        "void main() { gl_Position = gl_Vertex - vec4(0.9, 0.0, 0.0, 0.0); gl_FrontColor = gl_Color.gbra; }\n"},
       {GL_FRAGMENT_SHADER, "void main() { gl_FragColor = gl_Color; }\n"}});
  glUseProgram(program);
  glCallList(2);
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteLists(2, 1);
}

TEST_F(zarn_scenes, display_lists_with_and_without_dynamic_vertex_input) {
  expect_same_pixels(display_lists);
  scoped_environment shim;
  for (const auto& [name, value] : vulkan_feature_shim_environment({"VK_EXT_vertex_input_dynamic_state"}, false))
    shim.set(name, value);
  expect_same_pixels(display_lists);
}

// The CPU device shown by the feature shim at each dynamic-state level below its own, and with multi-draw: zarn's
// pixels are the same each time, and lanepipe's.
TEST_F(zarn_scenes, the_same_at_every_dynamic_state_level_and_with_multi_draw) {
  expect_same_pixels(many_draws);
  const pixels expected = draw_on("zarn", many_draws);
  const struct {
    std::vector<std::string> hidden;
    bool multi_draw;
  } shown[] = {
      {{}, true},
      {{"VK_EXT_vertex_input_dynamic_state"}, false},
      {{"VK_EXT_extended_dynamic_state2"}, false},
      {{"VK_EXT_extended_dynamic_state"}, false},
      {{"VK_EXT_extended_dynamic_state"}, true},
  };
  for (const auto& device : shown) {
    scoped_environment shim;
    for (const auto& [name, value] : vulkan_feature_shim_environment(device.hidden, device.multi_draw))
      shim.set(name, value);
    const pixels drawn = draw_on("zarn", many_draws);
    // The mock device draws nothing, so its pixels prove nothing.
    if (vulkan_device_returns_no_data()) continue;
    ASSERT_EQ(drawn.size(), expected.size());
    const auto differs = std::ranges::mismatch(drawn, expected).in1;
    const size_t at = size_t(differs - drawn.begin());
    EXPECT_EQ(differs, drawn.end()) << "hiding " << (device.hidden.empty() ? "nothing" : device.hidden[0])
                                    << (device.multi_draw ? ", with multi-draw" : "") << ": pixel (" << at / 4 % size
                                    << ", " << at / 4 / size << ") channel " << at % 4 << " is " << int(drawn[at])
                                    << ", not " << int(expected[at]);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A program that draws a rectangle from a buffer in a colour from a uniform; everything is deleted after the draw.
void rectangle_in_its_own_program(float x0, float x1, const float colour[3]) {
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, "attribute vec4 position;\nvoid main() { gl_Position = position; }\n"},
       {GL_FRAGMENT_SHADER, "uniform vec3 colour;\nvoid main() { gl_FragColor = vec4(colour, 1.0); }\n"}});
  glUseProgram(program);
  glUniform3fv(glGetUniformLocation(program, "colour"), 1, colour);
  const float corners[] = {x0, -0.5f, x1, -0.5f, x0, 0.5f, x1, 0.5f};
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STREAM_DRAW);
  const GLint position = glGetAttribLocation(program, "position");
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(position);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(position);
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteBuffers(1, &buffer);
}

// As a test that builds a new program for each case does: the second program's draw must not be lost.
TEST_F(zarn_scenes, programs_and_buffers_made_and_deleted_in_turn) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const float first[] = {1, 0.5f, 0}, second[] = {0, 0.5f, 1};
    rectangle_in_its_own_program(-0.8f, -0.1f, first);
    rectangle_in_its_own_program(0.1f, 0.8f, second);
  });
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The version string of a context of `api` made with `attributes` on a pbuffer, or why there is none.
std::string version_of(const egl_session& session, EGLenum api, EGLint renderable,
                       const std::vector<EGLint>& attributes) {
  const EGLDisplay display = session.display();
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, renderable);
  if (!config) return "no config";
  const EGLint extent[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, extent);
  eglBindAPI(api);
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data());
  if (context == EGL_NO_CONTEXT) {
    eglDestroySurface(display, surface);
    return "no context";
  }
  std::string version = "not current";
  if (eglMakeCurrent(display, surface, surface, context)) {
    version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  return version;
}

// Each desktop device offers the GL version of its level in both profiles, and OpenGL ES 3.2 from GL 4.5 on (3.1
// below it, where the devices lack what 3.2 needs).
TEST_F(zarn_scenes, a_desktop_device_offers_the_gl_version_of_its_level) {
  const unsigned level = desktop_device_gl_version();
  if (!level) GTEST_SKIP() << "the CPU device has no level of its own";
  constexpr unsigned es_32_from = 45;
  const std::string version = std::to_string(level / 10) + "." + std::to_string(level % 10);
  scoped_environment environment;
  egl_session session(headless_display(environment), "zarn");
  const std::vector<EGLint> core = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EXPECT_THAT(version_of(session, EGL_OPENGL_API, EGL_OPENGL_BIT, {EGL_NONE}),
              testing::StartsWith(version + " (Compatibility Profile)"));
  EXPECT_THAT(version_of(session, EGL_OPENGL_API, EGL_OPENGL_BIT, core),
              testing::StartsWith(version + " (Core Profile)"));
  EXPECT_THAT(version_of(session, EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}),
              testing::StartsWith(level >= es_32_from ? "OpenGL ES 3.2" : "OpenGL ES 3.1"));
}

}  // namespace
}  // namespace brelind
