/*
 * Draws a grid of 8-pixel cells, each filled by a texture lookup at one level of detail, and
 * compares the pixels read back with filtering equations recomputed on the CPU. A row pairs a
 * lookup with a minification filter, and a column picks the level of detail. Drawing needs a
 * current context and leaves the readback to the caller, who passes the picture on to be counted.
 * Both halves walk the same tables in the same order and take the coordinates' scale from the same
 * function, so a change to one must be matched in the other.
 */
#include "switch_over_cells.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "examples/common/program.h"
#include "khronos/gl_commands.h"

namespace brelind {
namespace {

using colour = std::array<float, 3>;

// The first level holds four texels of different colours, the second a fifth.
constexpr rgba8 first_level[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
constexpr rgba8 second_level = {255, 255, 0, 255};
// Off every texel edge; the cube's direction meets its positive x face there too.
constexpr float point_s = 0.575f, point_t = 0.35f;
// The values 0.19, 0.3 and 0.45 lie between the two switch-over points, 0 and 0.5, so they tell
// the two apart; the others are magnified or minified under both.
constexpr float lods[] = {-0.5f, 0.19f, 0.3f, 0.45f, 0.6f, 1.3f};
constexpr GLenum minifications[] = {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR};
constexpr int cell = 8;  // pixels square
// The level of detail that the coordinates' derivatives give to biased lookups, below every level looked up.
constexpr float biased_from = -2;

colour of(const rgba8& c) { return {float(c.r), float(c.g), float(c.b)}; }
colour mix(const colour& a, const colour& b, float weight) {
  colour c;
  for (size_t k = 0; k < c.size(); ++k) c[k] = a[k] + (b[k] - a[k]) * weight;
  return c;
}
// The first level's texel, wrapped by repeating.
colour texel(int i, int j) { return of(first_level[2 * (j & 1) + (i & 1)]); }
colour nearest(float s, float t) { return texel(int(std::floor(2 * s)), int(std::floor(2 * t))); }
// Texel centres lie at half-integers, hence the shift by a half. At (0.575, 0.35) u is 0.65 and v
// is 0.2, which blends all four texels to about (105, 166, 51), while nearest() gives pure green
// there.
colour linear(float s, float t) {
  const float u = 2 * s - 0.5f, v = 2 * t - 0.5f;
  // Coordinates below the first centre need floor: s = 0.1 gives u = -0.3 and i = -1, which
  // texel() wraps to column 1, where a plain cast would give 0.
  const int i = int(std::floor(u)), j = int(std::floor(v));
  const float a = u - float(i), b = v - float(j);
  return mix(mix(texel(i, j), texel(i + 1, j), a), mix(texel(i, j + 1), texel(i + 1, j + 1), a), b);
}

colour expected(GLenum minification, float lod, float s, float t, float switch_over) {
  if (lod <= switch_over) return linear(s, t);
  // Above 0 the nearest mipmap filter's ceil(lod + 1/2) - 1 is the first level up to a half, the second above it;
  // the linear one blends the two.
  constexpr float last_level = 1;
  if (minification == GL_NEAREST_MIPMAP_NEAREST) return lod > 0.5f ? of(second_level) : nearest(s, t);
  if (lod >= last_level) return of(second_level);
  return mix(nearest(s, t), of(second_level), lod - std::floor(lod));
}

enum class reached { explicit_lod, derivatives, bias };

// `sample` is a GLSL expression that build() pastes into the vertex or the fragment shader, so it
// can use only what the shared header declares.
struct lookup {
  const char* name;
  GLenum target;
  bool in_vertices;
  reached by;
  const char* sample;
};
constexpr lookup lookups[] = {
    {"2-D, vertex stage", GL_TEXTURE_2D, true, reached::explicit_lod, "texture2DLod(image, vec2(0.575, 0.35), lod)"},
    {"cube, vertex stage", GL_TEXTURE_CUBE_MAP, true, reached::explicit_lod,
     "textureCubeLod(image, vec3(1.0, 0.3, -0.15), lod)"},
    {"2-D, derivatives", GL_TEXTURE_2D, false, reached::derivatives, "texture2D(image, uv * scale)"},
    {"2-D, derivatives and a bias", GL_TEXTURE_2D, false, reached::bias,
     "texture2D(image, uv * scale, lod - scale_lod)"},
};
constexpr int rows = int(std::size(lookups) * std::size(minifications));
static_assert(rows * cell == switch_over_cells_height && int(std::size(lods)) * cell == switch_over_cells_width);

// The scale of the cell's coordinates, whose derivatives give the level of detail `lod`: the first level spans two
// texels, the cell `cell` pixels.
float scale_for(float lod) { return float(cell) / 2 * std::exp2(lod); }
// A biased lookup keeps the scale for -2 in each column and the shader adds the rest: 0.3 is
// reached as -2 + 2.3. Explicit lookups ignore the scale, so theirs is 0.
float scale_of(const lookup& l, float lod) {
  return l.by == reached::derivatives ? scale_for(lod) : l.by == reached::bias ? scale_for(biased_from) : 0;
}

bool version_starts_with(std::string_view prefix) {
  return std::string_view(reinterpret_cast<const char*>(glGetString(GL_VERSION))).starts_with(prefix);
}

// Both stages share one header, so their uniforms and varyings agree. A lookup in the vertex stage
// gives the same colour at all four corners, which makes its cell uniform.
GLuint build(const lookup& l) {
  const std::string header =
      std::string(version_starts_with("OpenGL ES ") ? "#version 100\nprecision highp float;\n" : "#version 120\n") +
      "uniform " + (l.target == GL_TEXTURE_CUBE_MAP ? "samplerCube" : "sampler2D") +
      " image;\nuniform float lod, scale, scale_lod;\nvarying vec4 colour;\nvarying vec2 uv;\n";
  const std::string vertices =
      header + "attribute vec2 corner;\nvoid main() {\n  colour = " + (l.in_vertices ? l.sample : "vec4(0.0)") +
      ";\n  uv = corner * 0.5 + 0.5;\n  gl_Position = vec4(corner, 0.0, 1.0);\n}\n";
  const std::string fragments =
      header + "void main() { gl_FragColor = " + (l.in_vertices ? "colour" : l.sample) + "; }\n";
  return build_program({{GL_VERTEX_SHADER, vertices}, {GL_FRAGMENT_SHADER, fragments}});
}

// Sizes 2x2 and 1x1 form a complete mipmap chain. The texture stays bound and its minification
// filter is left for the caller to set. The 2-D target keeps the default repeat wrapping, which
// scaled coordinates beyond 1 rely on.
GLuint store_levels(GLenum target) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  const bool cube = target == GL_TEXTURE_CUBE_MAP;
  for (GLenum face = 0; face < (cube ? 6u : 1u); ++face) {
    const GLenum image = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
    glTexImage2D(image, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, first_level);
    glTexImage2D(image, 1, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &second_level);
  }
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (cube) {
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return texture;
}

}  // namespace

// The dot limits the match to major version 2, so "OpenGL ES 3.2" gives false.
bool switches_over_at_half_level() { return version_starts_with("OpenGL ES 2."); }

void draw_switch_over_cells() {
  constexpr float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  int row = 0;
  for (const lookup& l : lookups) {
    const GLuint program = build(l);
    glUseProgram(program);
    const GLuint corner = GLuint(glGetAttribLocation(program, "corner"));
    glVertexAttribPointer(corner, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(corner);
    const GLuint texture = store_levels(l.target);
    glUniform1f(glGetUniformLocation(program, "scale_lod"), biased_from);
    for (const GLenum minification : minifications) {
      glTexParameteri(l.target, GL_TEXTURE_MIN_FILTER, GLint(minification));
      for (int column = 0; column < int(std::size(lods)); ++column) {
        // A program that doesn't use one of these uniforms may report location -1 for it, which
        // glUniform1f silently ignores.
        glUniform1f(glGetUniformLocation(program, "lod"), lods[column]);
        glUniform1f(glGetUniformLocation(program, "scale"), scale_of(l, lods[column]));
        glViewport(column * cell, row * cell, cell, cell);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      ++row;
    }
    glDisableVertexAttribArray(corner);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteTextures(1, &texture);
  }
  glDeleteBuffers(1, &buffer);
}

int count_switch_over_faults(const picture& drawn, bool half_level) {
  const float switch_over = half_level ? 0.5f : 0.0f;
  int differing = 0;
  for (int row = 0; row < rows; ++row) {
    // Undoes the nesting of the drawing loops, filters within lookups: row 5 is lookup 2 with
    // filter 1.
    const lookup& l = lookups[size_t(row) / std::size(minifications)];
    const GLenum minification = minifications[size_t(row) % std::size(minifications)];
    // A level of detail from derivatives may be approximated by a few hundredths, which shows only in the weight of a
    // blend between levels; a filter chosen wrongly differs by far more.
    const float tolerance = l.by == reached::explicit_lod ? 2 : 8;
    for (int column = 0; column < int(std::size(lods)); ++column) {
      const float lod = lods[column], scale = scale_of(l, lod);
      for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x) {
          // Fragment lookups are evaluated at pixel centres: x = 0 at scale 4 gives s = 0.25.
          const float s = l.in_vertices ? point_s : (float(x) + 0.5f) / cell * scale;
          const float t = l.in_vertices ? point_t : (float(y) + 0.5f) / cell * scale;
          const colour want = expected(minification, lod, s, t, switch_over);
          const colour got = of(drawn.at(column * cell + x, row * cell + y));
          // The count goes up only for a channel out of tolerance, and goes on after the eighth,
          // when the messages stop. Alpha is not compared.
          for (size_t k = 0; k < want.size(); ++k)
            if (std::abs(got[k] - want[k]) > tolerance && differing++ < 8)
              ADD_FAILURE() << l.name << std::hex << ", filter 0x" << minification << std::dec << ", level of detail "
                            << lod << ", switch-over at " << switch_over << ", pixel (" << x << ", " << y
                            << ") channel " << k << ": " << got[k] << ", expected " << want[k];
        }
    }
  }
  return differing;
}

}  // namespace brelind
