// Texture filtering against an exact reference: each pixel of a surface that an affine mapping of texture coordinates
// covers is compared with the standard's filter computed in doubles at that pixel's centre, for a table of formats,
// filters, wrap modes, scales and targets (2-D, 2-D array, 3-D, each face of a cube map), within bounds near the
// precision of the colour buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "examples/common/program.h"

#include "conformance_context.h"

namespace brelind {
namespace {

using filtering_precision = on_each_context;

using texel = std::array<double, 4>;

// A texel of the texture's image: level, x, y, and the layer or slice.
double texel_value(int level, int x, int y, int z, int channel) {
  unsigned h = unsigned(level) * 7919u + unsigned(x) * 104729u + unsigned(y) * 1299709u + unsigned(z) * 179424673u +
               unsigned(channel) * 15485863u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return double(h % 256) / 255;
}

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

struct format_case {
  const char* what;
  GLenum internal_format;
  bool srgb;
};

struct target_case {
  const char* what;
  GLenum target;
  const char* sampler;
  double r;  // the layer of an array, or the normalised third coordinate of a 3-D texture

  bool is_3d() const { return target == GL_TEXTURE_3D; }
  int depth(int level, int size) const { return is_3d() ? size : target == GL_TEXTURE_2D_ARRAY ? layers : 1; }
  static constexpr int layers = 3;
};

struct sampling_case {
  const char* what;
  GLenum min_filter, mag_filter, wrap;
  double scale;               // texels of level 0 for each pixel
  double offset_s, offset_t;  // of the first pixel's centre, in texels of level 0
};

int wrap_index(GLenum wrap, int i, int size) {
  switch (wrap) {
    case GL_CLAMP_TO_EDGE: return std::clamp(i, 0, size - 1);
    case GL_MIRRORED_REPEAT: {
      const int period = 2 * size, m = ((i % period) + period) % period;
      return m < size ? m : period - 1 - m;
    }
    default: return ((i % size) + size) % size;
  }
}

// The texel that the image holds, decoded as the sampler decodes it.
texel fetch(const format_case& format, const target_case& target, GLenum wrap, int level, int size, int x, int y,
            int z) {
  const int slice = target.is_3d() ? wrap_index(wrap, z, size) : z;
  texel value;
  for (int c = 0; c < 4; ++c) {
    const double v = texel_value(level, wrap_index(wrap, x, size), wrap_index(wrap, y, size), slice, c);
    value[c] = format.srgb && c < 3 ? srgb_to_linear(v) : v;
  }
  return value;
}

texel filter_level(const format_case& format, const target_case& target, GLenum wrap, bool linear, int level, int size,
                   double s, double t) {
  const double u = s * size, v = t * size, w = target.r * size;
  const int layer = std::clamp(int(std::floor(target.r + 0.5)), 0, target_case::layers - 1);
  if (!linear) {
    const int z = target.is_3d() ? int(std::floor(w)) : target.target == GL_TEXTURE_2D_ARRAY ? layer : 0;
    return fetch(format, target, wrap, level, size, int(std::floor(u)), int(std::floor(v)), z);
  }
  const double x = u - 0.5, y = v - 0.5, z = w - 0.5;
  const int i = int(std::floor(x)), j = int(std::floor(y)), k = target.is_3d() ? int(std::floor(z)) : 0;
  const double a = x - i, b = y - j, d = target.is_3d() ? z - k : 0;
  const int first_slice = target.is_3d() ? k : target.target == GL_TEXTURE_2D_ARRAY ? layer : 0;
  texel result{};
  for (int corner = 0; corner < (target.is_3d() ? 8 : 4); ++corner) {
    const int di = corner & 1, dj = corner >> 1 & 1, dk = corner >> 2 & 1;
    const double weight = (di ? a : 1 - a) * (dj ? b : 1 - b) * (dk ? d : 1 - d);
    const texel value = fetch(format, target, wrap, level, size, i + di, j + dj, first_slice + dk);
    for (int c = 0; c < 4; ++c) result[c] += weight * value[c];
  }
  return result;
}

// The standard's result for the case at normalised coordinates (s, t), with the mapping's exact level of detail.
texel reference(const format_case& format, const target_case& target, const sampling_case& sampling, int base_size,
                int levels, double s, double t) {
  const double lod = std::log2(sampling.scale);
  const auto size_of = [&](int level) { return std::max(base_size >> level, 1); };
  if (lod <= 0)
    return filter_level(format, target, sampling.wrap, sampling.mag_filter == GL_LINEAR, 0, base_size, s, t);
  const bool linear = sampling.min_filter == GL_LINEAR || sampling.min_filter == GL_LINEAR_MIPMAP_NEAREST ||
                      sampling.min_filter == GL_LINEAR_MIPMAP_LINEAR;
  if (sampling.min_filter == GL_LINEAR || sampling.min_filter == GL_NEAREST)
    return filter_level(format, target, sampling.wrap, linear, 0, base_size, s, t);
  const double clamped = std::min(lod, double(levels - 1));
  if (sampling.min_filter == GL_NEAREST_MIPMAP_NEAREST || sampling.min_filter == GL_LINEAR_MIPMAP_NEAREST) {
    const int level = int(std::ceil(clamped + 0.5)) - 1;
    return filter_level(format, target, sampling.wrap, linear, level, size_of(level), s, t);
  }
  const int lower = int(std::floor(clamped)), upper = std::min(lower + 1, levels - 1);
  const double weight = clamped - lower;
  const texel a = filter_level(format, target, sampling.wrap, linear, lower, size_of(lower), s, t);
  const texel b = filter_level(format, target, sampling.wrap, linear, upper, size_of(upper), s, t);
  texel result;
  for (int c = 0; c < 4; ++c) result[c] = (1 - weight) * a[c] + weight * b[c];
  return result;
}

// Each level's texels as the format stores them, from bytes that the sRGB and unorm formats take as they are and a
// float format takes as their value.
void upload(const format_case& format, const target_case& target, int base_size, int levels) {
  const bool is_float = format.internal_format == GL_RGBA16F;
  if (target.target == GL_TEXTURE_2D)
    glTexStorage2D(target.target, levels, format.internal_format, base_size, base_size);
  else
    glTexStorage3D(target.target, levels, format.internal_format, base_size, base_size, target.depth(0, base_size));
  for (int level = 0; level < levels; ++level) {
    const int size = std::max(base_size >> level, 1), depth = target.depth(level, size);
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    for (int z = 0; z < depth; ++z)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          for (int c = 0; c < 4; ++c) {
            const double v = texel_value(level, x, y, z, c);
            bytes.push_back(std::uint8_t(std::lround(v * 255)));
            floats.push_back(float(v));
          }
    const void* data = is_float ? static_cast<const void*>(floats.data()) : bytes.data();
    const GLenum type = is_float ? GL_FLOAT : GL_UNSIGNED_BYTE;
    if (target.target == GL_TEXTURE_2D)
      glTexSubImage2D(target.target, level, 0, 0, size, size, GL_RGBA, type, data);
    else
      glTexSubImage3D(target.target, level, 0, 0, 0, size, size, depth, GL_RGBA, type, data);
  }
}

// The rendered pixel differs from the reference by at most two steps of the colour buffer: its own rounding, and that
// of formats of 8-bit channels, which are filtered in 8-bit fixed point, with weights of 8 bits, at each of up to
// three blends. A level of detail a fortieth of a level off already moves a trilinear result by more.
TEST_P(filtering_precision, filters_within_the_precision_of_the_colour_buffer) {
  constexpr int base_size = 16, levels = 5;
  constexpr double allowed_error = 2;
  const format_case formats[] = {
      {"RGBA8", GL_RGBA8, false}, {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, true}, {"RGBA16F", GL_RGBA16F, false}};
  const sampling_case samplings[] = {
      {"linear magnification, repeat", GL_LINEAR, GL_LINEAR, GL_REPEAT, 0.2137, 0.371, 5.113},
      {"linear magnification, mirrored repeat", GL_LINEAR, GL_LINEAR, GL_MIRRORED_REPEAT, 0.7813, -3.29, 1.07},
      {"linear magnification, clamp to edge", GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, 0.6171, -2.4, 0.55},
      {"nearest magnification", GL_NEAREST, GL_NEAREST, GL_REPEAT, 0.3113, 0.2, 0.7},
      {"linear minification", GL_LINEAR, GL_LINEAR, GL_REPEAT, 1.3711, 0.17, 0.83},
      {"trilinear, a quarter level", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, 2.3784, 0.33, 1.91},
      {"trilinear, two and a half levels", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_MIRRORED_REPEAT, 5.6569, 0.71, 2.3},
      {"bilinear from the nearest level", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_REPEAT, 2.8284, 1.3, 0.41},
      {"nearest texels of two levels", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_CLAMP_TO_EDGE, 1.6818, 0.29, 0.61},
  };
  const std::string vertex = shader_header() + R"(
uniform vec2 first_centre;  // normalised texture coordinates at the centre of pixel 0, 0
uniform float step;         // normalised texture coordinates from one pixel to the next
out vec2 coordinates;
void main() {
  vec2 corner = vec2(gl_VertexID % 2 == 1 ? 1.0 : -1.0, gl_VertexID / 2 == 1 ? 1.0 : -1.0);
  float pixels = float()" + std::to_string(surface_size) +
                             R"();
  coordinates = first_centre + ((corner * 0.5 + 0.5) * pixels - 0.5) * step;
  gl_Position = vec4(corner, 0.0, 1.0);
})";
  // A layer between two, and a third coordinate within a slice of the first level.
  const target_case targets[] = {{"2-D", GL_TEXTURE_2D, "sampler2D", 0},
                                 {"2-D array", GL_TEXTURE_2D_ARRAY, "sampler2DArray", 1.4},
                                 {"3-D", GL_TEXTURE_3D, "sampler3D", 0.3797}};
  for (const target_case& target : targets)
    for (const format_case& format : formats) {
      const std::string lookup =
          target.target == GL_TEXTURE_2D ? "coordinates" : "vec3(coordinates, " + std::to_string(target.r) + ")";
      const std::string fragment = shader_header() + "uniform highp " + target.sampler +
                                   " image;\nin vec2 coordinates;\nout vec4 result;\n"
                                   "void main() { result = texture(image, " +
                                   lookup + "); }\n";
      const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
      ASSERT_NE(program, 0u);
      glUseProgram(program);
      GLuint texture;
      glGenTextures(1, &texture);
      glBindTexture(target.target, texture);
      upload(format, target, base_size, levels);
      for (const sampling_case& sampling : samplings) {
        glTexParameteri(target.target, GL_TEXTURE_MIN_FILTER, GLint(sampling.min_filter));
        glTexParameteri(target.target, GL_TEXTURE_MAG_FILTER, GLint(sampling.mag_filter));
        for (const GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
          glTexParameteri(target.target, axis, GLint(sampling.wrap));
        const double step = sampling.scale / base_size;
        glUniform2f(glGetUniformLocation(program, "first_centre"), float(sampling.offset_s / base_size),
                    float(sampling.offset_t / base_size));
        glUniform1f(glGetUniformLocation(program, "step"), float(step));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<rgba8> pixels(surface_size * surface_size);
        glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int worst = 0, failures = 0;
        std::string first;
        for (int y = 0; y < surface_size; ++y)
          for (int x = 0; x < surface_size; ++x) {
            const double s = float(sampling.offset_s / base_size) + x * double(float(step)),
                         t = float(sampling.offset_t / base_size) + y * double(float(step));
            // Nearest filters may pick either texel where a coordinate lies within rounding of an edge.
            const bool nearest = sampling.mag_filter == GL_NEAREST;
            const double nudge = 1.0 / 256 / base_size;
            const rgba8 got = pixels[size_t(y) * surface_size + x];
            const std::uint8_t channels[4] = {got.r, got.g, got.b, got.a};
            double error = 1e9;
            texel want{};
            for (const double ds : nearest ? std::vector<double>{-nudge, 0, nudge} : std::vector<double>{0})
              for (const double dt : nearest ? std::vector<double>{-nudge, 0, nudge} : std::vector<double>{0}) {
                const texel candidate = reference(format, target, sampling, base_size, levels, s + ds, t + dt);
                double largest = 0;
                for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(channels[c] - candidate[c] * 255));
                if (largest < error) error = largest, want = candidate;
              }
            worst = std::max(worst, int(std::ceil(error * 16)));
            if (error > allowed_error && !failures++)
              first = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(channels[0]) +
                      " " + std::to_string(channels[1]) + " " + std::to_string(channels[2]) + " " +
                      std::to_string(channels[3]) + ", not " + std::to_string(want[0] * 255) + " " +
                      std::to_string(want[1] * 255) + " " + std::to_string(want[2] * 255) + " " +
                      std::to_string(want[3] * 255);
          }
        EXPECT_EQ(failures, 0) << target.what << ", " << format.what << ", " << sampling.what << ": " << first
                               << "; worst " << worst / 16.0 << " steps";
      }
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << target.what << ", " << format.what;
      glDeleteTextures(1, &texture);
      glDeleteProgram(program);
    }
}

// Each face of a cube map, chosen by the major axis of the direction and filtered within the face: the directions keep
// the footprint away from the edges, where seamless filtering reaches the neighbouring faces.
TEST_P(filtering_precision, choose_and_filter_the_faces_of_a_cube_map) {
  constexpr int size = 16;
  constexpr double spread = 0.7;  // of the minor coordinates, against the major one
  const format_case formats[] = {
      {"RGBA8", GL_RGBA8, false}, {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, true}, {"RGBA16F", GL_RGBA16F, false}};
  // The major axis of each face, and its two minor axes; the direction at normalised window position (u, v) is
  // major + spread * (u * first + v * second).
  struct face {
    std::array<double, 3> major, first, second;
    int sc_axis, tc_axis;
    double sc_sign, tc_sign;  // the standard's table of cube map faces
  };
  const face faces[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 1, -1, -1}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 2, 1, 1, -1},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 0, 2, 1, 1},   {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}, 0, 2, 1, -1},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0, 1, 1, -1},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 0, 1, -1, -1}};
  const std::string fragment = R"(
uniform highp samplerCube image;
uniform vec3 major, first, second;
out vec4 result;
void main() {
  vec2 window = gl_FragCoord.xy / )" +
                               std::to_string(surface_size) +
                               R"(.0 * 2.0 - 1.0;
  result = texture(image, major + )" +
                               std::to_string(spread) +
                               R"( * (window.x * first + window.y * second));
})";
  const GLuint program = covering_program(fragment);
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  for (const format_case& format : formats) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, format.internal_format, size, size);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const bool is_float = format.internal_format == GL_RGBA16F;
    for (int f = 0; f < 6; ++f) {
      std::vector<std::uint8_t> bytes;
      std::vector<float> floats;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          for (int c = 0; c < 4; ++c) {
            bytes.push_back(std::uint8_t(std::lround(texel_value(0, x, y, f, c) * 255)));
            floats.push_back(float(texel_value(0, x, y, f, c)));
          }
      glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, 0, 0, size, size, GL_RGBA,
                      is_float ? GL_FLOAT : GL_UNSIGNED_BYTE,
                      is_float ? static_cast<const void*>(floats.data()) : bytes.data());
    }
    for (int f = 0; f < 6; ++f) {
      const face& each = faces[f];
      const auto set = [&](const char* name, const std::array<double, 3>& v) {
        glUniform3f(glGetUniformLocation(program, name), float(v[0]), float(v[1]), float(v[2]));
      };
      set("major", each.major);
      set("first", each.first);
      set("second", each.second);
      cover();
      std::vector<rgba8> pixels(surface_size * surface_size);
      glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      int failures = 0;
      double worst = 0;
      std::string first;
      for (int y = 0; y < surface_size; ++y)
        for (int x = 0; x < surface_size; ++x) {
          const double u = (x + 0.5) / surface_size * 2 - 1, v = (y + 0.5) / surface_size * 2 - 1;
          std::array<double, 3> direction;
          for (int axis = 0; axis < 3; ++axis)
            direction[axis] = each.major[axis] + spread * (u * each.first[axis] + v * each.second[axis]);
          const double ma = std::abs(direction[std::abs(each.major[0]) ? 0 : std::abs(each.major[1]) ? 1 : 2]);
          const double s = 0.5 * (each.sc_sign * direction[each.sc_axis] / ma + 1) * size - 0.5,
                       t = 0.5 * (each.tc_sign * direction[each.tc_axis] / ma + 1) * size - 0.5;
          const int i = int(std::floor(s)), j = int(std::floor(t));
          const double a = s - i, b = t - j;
          const rgba8 got = pixels[size_t(y) * surface_size + x];
          const std::uint8_t channels[4] = {got.r, got.g, got.b, got.a};
          for (int c = 0; c < 4; ++c) {
            double want = 0;
            for (int corner = 0; corner < 4; ++corner) {
              const int di = corner & 1, dj = corner >> 1;
              double value = texel_value(0, i + di, j + dj, f, c);
              if (format.srgb && c < 3) value = srgb_to_linear(value);
              want += (di ? a : 1 - a) * (dj ? b : 1 - b) * value;
            }
            const double error = std::abs(channels[c] - want * 255);
            worst = std::max(worst, error);
            if (error > 2 && !failures++)
              first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                      std::to_string(channels[c]) + ", not " + std::to_string(want * 255);
          }
        }
      EXPECT_EQ(failures, 0) << format.what << ", face " << f << ": " << first << "; worst " << worst << " steps";
    }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << format.what;
    glDeleteTextures(1, &texture);
  }
  glDeleteProgram(program);
}

// Linear filtering at an edge and at a corner of a cube map's faces. Seamless, as OpenGL ES always is, the texels
// beyond an edge come from the neighbouring face; the missing texel at a corner is made from the three that meet
// there (the standard recommends their mean, and requires only their value where they agree). Otherwise each face
// clamps to its own edge.
TEST_P(filtering_precision, filter_across_the_edges_and_corners_of_a_cube_map) {
  // Each face a colour of its own: red its number, green its number's square, in eighths and sixty-fourths.
  const auto colour = [](int face, int channel) {
    return double(std::lround((channel ? (face + 1) * (face + 1) / 64.0 : (face + 1) / 8.0) * 255));
  };
  const GLuint program = covering_program(R"(
uniform highp samplerCube image;
uniform vec3 direction;
out vec4 result;
void main() { result = texture(image, direction); })");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  constexpr int size = 2;
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, size, size);
  for (int face = 0; face < 6; ++face) {
    std::vector<std::uint8_t> texels;
    for (int i = 0; i < size * size; ++i)
      for (const double v : {colour(face, 0), colour(face, 1), 0.0, 255.0}) texels.push_back(std::uint8_t(v));
    glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE,
                    texels.data());
  }
  for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
    glTexParameteri(GL_TEXTURE_CUBE_MAP, parameter, GL_LINEAR);
  for (const GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glTexParameteri(GL_TEXTURE_CUBE_MAP, axis, GL_CLAMP_TO_EDGE);
  // Directions on face +X (face 0) a whisker inside its edge with +Z (face 4), and inside its corner with +Y (face 2)
  // and +Z: `beyond` is the weight of the texels past an edge.
  constexpr double inside = 0.999;
  const double beyond = 0.5 - 0.5 * (1 - inside) * size;
  struct seam_case {
    const char* what;
    std::array<float, 3> direction;
    std::array<double, 6> seamless;  // the weight of each face's texels, the corner's apart
    double corner;                   // the weight of the corner's texel
  };
  const seam_case cases[] = {
      {"edge", {1, 0.2f, float(inside)}, {1 - beyond, 0, 0, 0, beyond, 0}, 0},
      {"corner",
       {1, float(inside), float(inside)},
       {(1 - beyond) * (1 - beyond), 0, beyond * (1 - beyond), 0, (1 - beyond) * beyond, 0},
       beyond * beyond},
  };
  constexpr int corner_faces[] = {0, 2, 4};
  for (const bool seamless : kind().is_es() ? std::vector<bool>{true} : std::vector<bool>{false, true}) {
    if (!kind().is_es()) (seamless ? glEnable : glDisable)(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    for (const seam_case& each : cases) {
      glUniform3f(glGetUniformLocation(program, "direction"), each.direction[0], each.direction[1], each.direction[2]);
      cover();
      const rgba8 got = centre();
      for (int channel = 0; channel < 2; ++channel) {
        double want = 0, lowest = 0, highest = 0;
        for (int face = 0; face < 6; ++face)
          want += (seamless ? each.seamless[size_t(face)] : face == 0) * colour(face, channel);
        if (seamless) {
          lowest = highest = colour(corner_faces[0], channel);
          for (const int face : corner_faces)
            lowest = std::min(lowest, colour(face, channel)), highest = std::max(highest, colour(face, channel));
        }
        const double value = channel ? got.g : got.r;
        EXPECT_GE(value, want + each.corner * lowest - 2) << each.what << (seamless ? ", seamless" : "");
        EXPECT_LE(value, want + each.corner * highest + 2) << each.what << (seamless ? ", seamless" : "");
      }
    }
  }
  if (!kind().is_es()) glDisable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(filtering_precision);

// The level of detail and the filter weights that the sampler computes, read from a float colour buffer: a texture
// whose levels hold their own number gives the level of detail of trilinear filtering, one of two texels of 0 and 1
// the weight of linear filtering. Texture coordinates are an affine function of the window position, whose pixel
// steps (rotated, stretched, and along one axis) give the standard's level of detail exactly.
class filtering_measures : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    if (HasFatalFailure()) return;
    if (kind().is_es() && !has_extension("GL_EXT_color_buffer_float")) GTEST_SKIP() << "no float colour buffer";
    colour_buffer_.emplace(surface_size);
  }
  void TearDown() override {
    colour_buffer_.reset();
    on_each_context::TearDown();
  }

  // A program whose coordinates are `origin + x * along_x + y * along_y` at window position (x, y), sampling
  // `sampler` with `lookup` of the coordinates `c`.
  GLuint mapping_program(const std::string& sampler, const std::string& lookup) const {
    return covering_program("uniform highp " + sampler + R"( image;
uniform highp vec3 origin, along_x, along_y;
out vec4 result;
void main() {
  highp vec3 c = origin + gl_FragCoord.x * along_x + gl_FragCoord.y * along_y;
  result = )" + lookup + ";\n}\n");
  }

  void set_mapping(GLuint program, const std::array<double, 3>& origin, const std::array<double, 3>& x,
                   const std::array<double, 3>& y) const {
    const auto set = [&](const char* name, const std::array<double, 3>& v) {
      glUniform3f(glGetUniformLocation(program, name), float(v[0]), float(v[1]), float(v[2]));
    };
    set("origin", origin);
    set("along_x", x);
    set("along_y", y);
  }

  std::vector<float> read() const {
    std::vector<float> pixels(size_t(surface_size) * surface_size * 4);
    glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
  }

  std::optional<float_colour_buffer> colour_buffer_;
};

// A mapping of texel steps for each pixel step: `scale` texels along a direction at `angle` for a step along x, and
// `stretch` times as many, at right angles, for a step along y; or the other way round.
struct mapping_case {
  double scale, angle, stretch;
};

TEST_P(filtering_measures, level_of_detail_within_a_sixty_fourth_of_the_standard_range) {
  constexpr int size = 128, levels = 8;
  // Each level of a 2-D texture, the slices of a 3-D one alike, holds its number in red.
  struct target_case {
    const char* what;
    GLenum target;
    const char* sampler;
    const char* lookup;
    bool third_axis;  // whether the mapping moves the third coordinate too
  };
  const target_case targets[] = {
      {"2-D", GL_TEXTURE_2D, "sampler2D", "texture(image, c.xy)", false},
      {"2-D array", GL_TEXTURE_2D_ARRAY, "sampler2DArray", "texture(image, vec3(c.xy, 0.0))", false},
      {"3-D", GL_TEXTURE_3D, "sampler3D", "texture(image, c)", true},
  };
  const mapping_case mappings[] = {{1.37, 0, 1},    {2.9, 0.3, 1},   {5.3, 0.785, 1},  {11.7, 1.1, 1},
                                   {1.9, 0.2, 1.7}, {3.1, 2.6, 0.4}, {23.3, 0.9, 1.3}, {0.7, 0.5, 3.3}};
  for (const target_case& target : targets) {
    double worst = 0, worst_outside = 0;
    std::string where;
    const GLuint program = mapping_program(target.sampler, target.lookup);
    ASSERT_NE(program, 0u);
    glUseProgram(program);
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(target.target, texture);
    const int depth = target.target == GL_TEXTURE_2D_ARRAY ? 1 : size;
    if (target.target == GL_TEXTURE_2D)
      glTexStorage2D(target.target, levels, GL_RGBA16F, size, size);
    else
      glTexStorage3D(target.target, target.third_axis ? levels : levels, GL_RGBA16F, size, size, depth);
    for (int level = 0; level < levels; ++level) {
      const int edge = std::max(size >> level, 1), slices = target.third_axis ? edge : depth;
      const std::vector<float> texels(size_t(edge) * edge * slices * 4, float(level) / levels);
      if (target.target == GL_TEXTURE_2D)
        glTexSubImage2D(target.target, level, 0, 0, edge, edge, GL_RGBA, GL_FLOAT, texels.data());
      else
        glTexSubImage3D(target.target, level, 0, 0, 0, edge, edge, slices, GL_RGBA, GL_FLOAT, texels.data());
    }
    glTexParameteri(target.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(target.target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (const mapping_case& mapping : mappings)
      for (const bool swapped : {false, true}) {
        // In texels of level 0 for each pixel.
        const double c = std::cos(mapping.angle), s = std::sin(mapping.angle);
        std::array<double, 3> x = {mapping.scale * c, mapping.scale * s, 0};
        std::array<double, 3> y = {-mapping.scale * mapping.stretch * s, mapping.scale * mapping.stretch * c, 0};
        if (target.third_axis) x[2] = 0.6 * mapping.scale, y[2] = -0.3 * mapping.scale * mapping.stretch;
        if (swapped) std::swap(x, y);
        const auto length = [](const std::array<double, 3>& v) {
          return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        };
        const double exact = std::log2(std::max(length(x), length(y)));
        // The standard lets the length of a step lie between its largest component and the sum of its components.
        const auto largest = [](const std::array<double, 3>& v) {
          return std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
        };
        const auto sum = [](const std::array<double, 3>& v) {
          return std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]);
        };
        const double lowest = std::clamp(std::log2(std::max(largest(x), largest(y))), 0.0, double(levels - 1)),
                     highest = std::clamp(std::log2(std::max(sum(x), sum(y))), 0.0, double(levels - 1));
        std::array<double, 3> normalised_x, normalised_y;
        for (int axis = 0; axis < 3; ++axis) normalised_x[axis] = x[axis] / size, normalised_y[axis] = y[axis] / size;
        set_mapping(program, {0.13, 0.29, 0.41}, normalised_x, normalised_y);
        cover();
        const std::vector<float> pixels = read();
        const double want = std::clamp(exact, 0.0, double(levels - 1));
        for (size_t i = 0; i < pixels.size(); i += 4) {
          const double got = double(pixels[i]) * levels, error = std::abs(got - want);
          worst_outside = std::max(worst_outside, std::max({lowest - got, got - highest, 0.0}));
          if (error > worst) {
            worst = error;
            where = std::string(target.what) + ", " + std::to_string(mapping.scale) + " texels at " +
                    std::to_string(mapping.angle) + (swapped ? ", swapped" : "") + ": " +
                    std::to_string(double(pixels[i]) * levels) + ", not " + std::to_string(want);
          }
        }
      }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << target.what;
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    std::printf(
        "[ measure  ] %s: level of detail at most %.3g from the exact one (%.1f bits), %.3g outside the "
        "standard's range: %s\n",
        target.what, worst, -std::log2(worst), worst_outside, where.c_str());
    EXPECT_LE(worst_outside, 1.0 / 64) << where;
  }
}

// The face +X of a cube map, its levels holding their numbers, under directions whose three components move with the
// window position: the level of detail comes from the steps of the face's coordinates, the major axis's step
// included, which the standard derives from s = (-z / x + 1) / 2 and t = (-y / x + 1) / 2.
TEST_P(filtering_measures, level_of_detail_of_a_cube_map_from_the_projected_steps) {
  constexpr int size = 512, levels = 10;
  const GLuint program = mapping_program("samplerCube", "texture(image, c)");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, levels, GL_RGBA16F, size, size);
  for (int level = 0; level < levels; ++level) {
    const int edge = std::max(size >> level, 1);
    const std::vector<float> texels(size_t(edge) * edge * 4, float(level) / levels);
    for (int face = 0; face < 6; ++face)
      glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, 0, 0, edge, edge, GL_RGBA, GL_FLOAT,
                      texels.data());
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Texels of the face for each pixel, at an angle, with a step of the major axis for each of x and y, as a share
  // of the minor steps.
  struct cube_mapping {
    double scale, angle, major_x, major_y;
  };
  const cube_mapping mappings[] = {{1.7, 0.3, 0, 0},     {3.3, 0.9, 0.4, -0.2}, {5.1, 0.1, -0.6, 0.3},
                                   {2.2, 2.1, 0.9, 0.9}, {0.8, 1.3, 0.5, 0},    {4.4, 0.6, 0, -0.8}};
  double worst = 0, worst_outside = 0;
  std::string where;
  for (const cube_mapping& mapping : mappings) {
    const double step = mapping.scale * 2 / size, c = std::cos(mapping.angle), sn = std::sin(mapping.angle);
    const std::array<double, 3> origin = {1, -0.3, -0.3}, x = {mapping.major_x * step, c * step, sn * step},
                                y = {mapping.major_y * step, -sn * step, c * step};
    set_mapping(program, origin, x, y);
    cover();
    const std::vector<float> pixels = read();
    for (int py = 0; py < surface_size; ++py)
      for (int px = 0; px < surface_size; ++px) {
        const double wx = px + 0.5, wy = py + 0.5;
        std::array<double, 3> d;
        for (int axis = 0; axis < 3; ++axis) d[axis] = origin[axis] + wx * x[axis] + wy * y[axis];
        if (std::max(std::abs(d[1]), std::abs(d[2])) > 0.95 * d[0]) continue;
        // The steps of u = size * s and v = size * t.
        const auto steps = [&](const std::array<double, 3>& along) {
          return std::array<double, 2>{size * 0.5 * -(along[2] * d[0] - d[2] * along[0]) / (d[0] * d[0]),
                                       size * 0.5 * -(along[1] * d[0] - d[1] * along[0]) / (d[0] * d[0])};
        };
        const std::array<double, 2> sx = steps(x), sy = steps(y);
        const double exact = std::log2(std::max(std::hypot(sx[0], sx[1]), std::hypot(sy[0], sy[1])));
        const double lowest = std::log2(std::max({std::abs(sx[0]), std::abs(sx[1]), std::abs(sy[0]), std::abs(sy[1])}));
        const double highest =
            std::log2(std::max(std::abs(sx[0]) + std::abs(sx[1]), std::abs(sy[0]) + std::abs(sy[1])));
        const auto within = [&](double lod) { return std::clamp(lod, 0.0, double(levels - 1)); };
        const double got = double(pixels[(size_t(py) * surface_size + px) * 4]) * levels;
        // A quad's steps are those of its first pixel's neighbours: a second-order difference of under a
        // hundredth of a level here.
        const double slack = 0.01;
        worst_outside =
            std::max(worst_outside, std::max({within(lowest) - slack - got, got - within(highest) - slack, 0.0}));
        const double error = std::abs(got - within(exact));
        if (error > worst) {
          worst = error;
          where = std::to_string(mapping.scale) + " texels at " + std::to_string(mapping.angle) + ", major steps " +
                  std::to_string(mapping.major_x) + " " + std::to_string(mapping.major_y) + ": " + std::to_string(got) +
                  ", not " + std::to_string(within(exact));
        }
      }
  }
  std::printf(
      "[ measure  ] cube map: level of detail at most %.3g from the exact one (%.1f bits), %.3g outside the "
      "standard's range: %s\n",
      worst, -std::log2(worst), worst_outside, where.c_str());
  EXPECT_LE(worst_outside, 1.0 / 64) << where;
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
}

// Linear filtering between texels of 0 and 1 gives the weight itself, compared with the exact fraction for a
// table of formats, along s and t of a 2-D texture and between the slices of a 3-D one.
TEST_P(filtering_measures, weights_within_the_precision_of_the_format) {
  struct format_case {
    const char* what;
    GLenum internal_format;
    double allowed;  // a step of an 8-bit weight and of the 8-bit result, or one of a float filtered in floats
  };
  const format_case formats[] = {{"RGBA8", GL_RGBA8, 2.0 / 255},
                                 {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, 2.0 / 255},
                                 {"RGBA16F", GL_RGBA16F, 1.0 / 4096}};
  constexpr int size = 4;
  const GLuint program = mapping_program("sampler3D", "texture(image, c)");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  double worst_by_format[3] = {};
  for (int f = 0; f < 3; ++f) {
    const format_case& format = formats[f];
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexStorage3D(GL_TEXTURE_3D, 1, format.internal_format, size, size, size);
    // Red is the texel's column modulo 2, green its row, blue its slice; alpha is 1. Between texels 1 and 2 each
    // channel runs from 1 to 0, so that the weight of the texel at 1 is measured there.
    std::vector<std::uint8_t> texels;
    std::vector<float> floats;
    for (int z = 0; z < size; ++z)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          for (const int v : {x % 2, y % 2, z % 2, 1})
            texels.push_back(std::uint8_t(v * 255)), floats.push_back(float(v));
    const bool is_float = format.internal_format == GL_RGBA16F;
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, size, size, size, GL_RGBA, is_float ? GL_FLOAT : GL_UNSIGNED_BYTE,
                    is_float ? static_cast<const void*>(floats.data()) : texels.data());
    for (const GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
      glTexParameteri(GL_TEXTURE_3D, axis, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // From texel centre 1 toward texel centre 2 over the surface, at a step that no power of two divides.
    const double first = 1.5 / size, step = 0.6973 / size / surface_size;
    set_mapping(program, {first, first + 0.013 / size, first + 0.031 / size}, {step, step * 0.37, step * 0.21},
                {step * 0.11, step, step * 0.53});
    cover();
    const std::vector<float> pixels = read();
    for (int y = 0; y < surface_size; ++y)
      for (int x = 0; x < surface_size; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double coordinates[3] = {first + px * step + py * step * 0.11,
                                       first + 0.013 / size + px * step * 0.37 + py * step,
                                       first + 0.031 / size + px * step * 0.21 + py * step * 0.53};
        for (int c = 0; c < 3; ++c) {
          const double fraction = std::clamp(float(coordinates[c]) * size - 0.5 - 1, 0.0, 1.0);
          const double got = pixels[(size_t(y) * surface_size + x) * 4 + c];
          worst_by_format[f] = std::max(worst_by_format[f], std::abs(got - (1 - fraction)));
        }
      }
    glDeleteTextures(1, &texture);
    std::printf("[ measure  ] %s: worst weight error %.3g (%.1f bits)\n", format.what, worst_by_format[f],
                -std::log2(worst_by_format[f]));
    EXPECT_LE(worst_by_format[f], format.allowed) << format.what;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(filtering_measures);

}  // namespace
}  // namespace brelind
