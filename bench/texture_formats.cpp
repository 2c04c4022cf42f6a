// The first frame of a program that samples many texture formats, each with many swizzles: every draw of it needs a
// fragment variant of its own, so its cold start is the time it takes to generate them.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

enum class texels {
  float_rgba,
  signed_rgba,
  unsigned_rgba,
  depth,
  depth24_stencil8,
  depth32f_stencil8,
  block8,
  block16
};

struct texture_format {
  GLenum internal_format;
  texels upload;
};

constexpr texture_format formats[] = {
    {GL_R8, texels::float_rgba},
    {GL_R8_SNORM, texels::float_rgba},
    {GL_R16, texels::float_rgba},
    {GL_R16_SNORM, texels::float_rgba},
    {GL_RG8, texels::float_rgba},
    {GL_RG8_SNORM, texels::float_rgba},
    {GL_RG16, texels::float_rgba},
    {GL_RG16_SNORM, texels::float_rgba},
    {GL_R3_G3_B2, texels::float_rgba},
    {GL_RGB5, texels::float_rgba},
    {GL_RGB565, texels::float_rgba},
    {GL_RGB8, texels::float_rgba},
    {GL_RGB8_SNORM, texels::float_rgba},
    {GL_RGB10, texels::float_rgba},
    {GL_RGB16, texels::float_rgba},
    {GL_RGB16_SNORM, texels::float_rgba},
    {GL_RGBA4, texels::float_rgba},
    {GL_RGB5_A1, texels::float_rgba},
    {GL_RGBA8, texels::float_rgba},
    {GL_RGBA8_SNORM, texels::float_rgba},
    {GL_RGB10_A2, texels::float_rgba},
    {GL_RGBA12, texels::float_rgba},
    {GL_RGBA16, texels::float_rgba},
    {GL_RGBA16_SNORM, texels::float_rgba},
    {GL_SRGB8, texels::float_rgba},
    {GL_SRGB8_ALPHA8, texels::float_rgba},
    {GL_R16F, texels::float_rgba},
    {GL_RG16F, texels::float_rgba},
    {GL_RGB16F, texels::float_rgba},
    {GL_RGBA16F, texels::float_rgba},
    {GL_R32F, texels::float_rgba},
    {GL_RG32F, texels::float_rgba},
    {GL_RGB32F, texels::float_rgba},
    {GL_RGBA32F, texels::float_rgba},
    {GL_R11F_G11F_B10F, texels::float_rgba},
    {GL_RGB9_E5, texels::float_rgba},
    {GL_DEPTH_COMPONENT16, texels::depth},
    {GL_DEPTH_COMPONENT24, texels::depth},
    {GL_DEPTH_COMPONENT32, texels::depth},
    {GL_DEPTH_COMPONENT32F, texels::depth},
    {GL_DEPTH24_STENCIL8, texels::depth24_stencil8},
    {GL_DEPTH32F_STENCIL8, texels::depth32f_stencil8},
    {GL_COMPRESSED_RED_RGTC1, texels::block8},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, texels::block8},
    {GL_COMPRESSED_RGB8_ETC2, texels::block8},
    {GL_COMPRESSED_SRGB8_ETC2, texels::block8},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, texels::block8},
    {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, texels::block8},
    {GL_COMPRESSED_R11_EAC, texels::block8},
    {GL_COMPRESSED_SIGNED_R11_EAC, texels::block8},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, texels::block8},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, texels::block8},
    {GL_COMPRESSED_RG_RGTC2, texels::block16},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, texels::block16},
    {GL_COMPRESSED_RGBA_BPTC_UNORM, texels::block16},
    {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, texels::block16},
    {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, texels::block16},
    {GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, texels::block16},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, texels::block16},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, texels::block16},
    {GL_COMPRESSED_RG11_EAC, texels::block16},
    {GL_COMPRESSED_SIGNED_RG11_EAC, texels::block16},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, texels::block16},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, texels::block16},
};
static_assert(std::size(formats) == 64);

using swizzle = std::array<GLint, 4>;
constexpr swizzle swizzles[] = {
    {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},    {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA},
    {GL_ALPHA, GL_BLUE, GL_GREEN, GL_RED},    {GL_RED, GL_RED, GL_RED, GL_ONE},
    {GL_GREEN, GL_GREEN, GL_GREEN, GL_GREEN}, {GL_ZERO, GL_RED, GL_ONE, GL_GREEN},
    {GL_BLUE, GL_ALPHA, GL_ZERO, GL_RED},     {GL_ALPHA, GL_ALPHA, GL_RED, GL_ONE},
};
static_assert(std::size(swizzles) == 8);

// One texture of 4x4 texels (a single compressed block), drawn into a cell of 8x8 pixels, so that each texel covers
// four pixel centres well away from its edges.
constexpr int texture_size = 4, cell_size = 8, cells_across = 32;
constexpr int width = cells_across * cell_size;
constexpr int height = (std::size(formats) * std::size(swizzles) + cells_across - 1) / cells_across * cell_size;

// Integer formats, read through integer samplers.
constexpr texture_format integer_formats[] = {
    {GL_R8I, texels::signed_rgba},      {GL_R8UI, texels::unsigned_rgba},     {GL_R16I, texels::signed_rgba},
    {GL_R16UI, texels::unsigned_rgba},  {GL_R32I, texels::signed_rgba},       {GL_R32UI, texels::unsigned_rgba},
    {GL_RG8I, texels::signed_rgba},     {GL_RG8UI, texels::unsigned_rgba},    {GL_RG16I, texels::signed_rgba},
    {GL_RG32UI, texels::unsigned_rgba}, {GL_RGB8I, texels::signed_rgba},      {GL_RGB16UI, texels::unsigned_rgba},
    {GL_RGB32I, texels::signed_rgba},   {GL_RGBA8I, texels::signed_rgba},     {GL_RGBA8UI, texels::unsigned_rgba},
    {GL_RGBA16I, texels::signed_rgba},  {GL_RGBA32UI, texels::unsigned_rgba}, {GL_RGB10_A2UI, texels::unsigned_rgba},
};

// Specifies level 0 of a texture of one layer, 2-D or a 2-D array.
void specify(GLenum target, GLenum internal, GLenum format, GLenum type, const void* texels) {
  if (target == GL_TEXTURE_2D)
    glTexImage2D(target, 0, internal, texture_size, texture_size, 0, format, type, texels);
  else
    glTexImage3D(target, 0, internal, texture_size, texture_size, 1, 0, format, type, texels);
}

// The same texels in every process, so that any two frames can be compared.
GLuint make_texture(const texture_format& format, GLenum target = GL_TEXTURE_2D) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  constexpr int texel_count = texture_size * texture_size;
  std::array<float, 4 * texel_count> colors;
  for (int i = 0; float& value : colors) value = float(i * 37 % 17) / 16, ++i;
  std::array<int32_t, 4 * texel_count> integers;
  for (int i = 0; int32_t& value : integers) value = i * 37 % 17, ++i;
  std::minstd_rand random(format.internal_format);
  const GLenum internal = format.internal_format;
  switch (format.upload) {
    case texels::float_rgba: specify(target, internal, GL_RGBA, GL_FLOAT, colors.data()); break;
    case texels::signed_rgba: specify(target, internal, GL_RGBA_INTEGER, GL_INT, integers.data()); break;
    case texels::unsigned_rgba: specify(target, internal, GL_RGBA_INTEGER, GL_UNSIGNED_INT, integers.data()); break;
    case texels::depth: specify(target, internal, GL_DEPTH_COMPONENT, GL_FLOAT, colors.data()); break;
    case texels::depth24_stencil8: {
      std::array<uint32_t, texel_count> packed;
      for (int i = 0; uint32_t& value : packed) value = uint32_t(colors[i] * 0xffffff) << 8 | i, ++i;
      specify(target, internal, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, packed.data());
      break;
    }
    case texels::depth32f_stencil8: {
      std::array<std::pair<float, uint32_t>, texel_count> packed;
      for (int i = 0; auto& [depth, stencil] : packed) depth = colors[i], stencil = i++;
      specify(target, internal, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, packed.data());
      break;
    }
    case texels::block8:
    case texels::block16: {
      std::array<uint8_t, 16> block;
      std::ranges::generate(block, random);
      const int bytes = format.upload == texels::block8 ? 8 : 16;
      if (target == GL_TEXTURE_2D)
        glCompressedTexImage2D(target, 0, internal, texture_size, texture_size, 0, bytes, block.data());
      else
        glCompressedTexImage3D(target, 0, internal, texture_size, texture_size, 1, 0, bytes, block.data());
      break;
    }
  }
  return texture;
}

// Sets up each format with each swizzle in a cell of its own, and has `draw(cell)` draw there.
void for_each_cell(const std::vector<GLuint>& textures, auto draw) {
  for (int cell = 0; GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    for (const swizzle& mapping : swizzles) {
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, mapping.data());
      glViewport(cell % cells_across * cell_size, cell / cells_across * cell_size, cell_size, cell_size);
      draw(cell++);
    }
  }
}

struct formats_frame {
  headless_context context{{.width = width, .height = height}};
  std::vector<GLuint> textures;

  formats_frame() {
    use_full_screen_program(R"(#version 330 core
in vec2 uv;
uniform sampler2D image;
out vec4 color;
void main() { color = texture(image, uv); })");
    for (const texture_format& format : formats) textures.push_back(make_texture(format));
    check_output(true, "format textures");
  }

  void draw() const {
    for_each_cell(textures, [](int) { draw_full_screen(); });
  }
};

// A file that holds the frame as spanpipe draws it, which rounds and decodes in code of its own.
constexpr char reference_variable[] = "BRELIND_BENCH_REFERENCE_FRAME";

// Within one step of eight bits of spanpipe's frame in every channel: GL allows both drivers their own rounding.
bool matches_reference(const std::vector<rgba8>& pixels) {
  const char* path = getenv(reference_variable);
  std::ifstream file(path ? path : "", std::ios::binary);
  std::vector<rgba8> reference(pixels.size());
  if (!file.read(reinterpret_cast<char*>(reference.data()), reference.size() * sizeof(rgba8))) return false;
  const auto near = [](rgba8 a, rgba8 b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && std::abs(a.a - b.a) <= 1;
  };
  return std::ranges::equal(pixels, reference, near);
}

void write_reference(const std::vector<rgba8>& pixels) {
  std::ofstream(getenv(reference_variable), std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(rgba8));
}

// Each format with each swizzle, in a 2-D texture and in a 2-D array of one layer, through a sampler of its kind;
// each case is drawn and read back before the next, as a conformance test of swizzles does. Nearly every case is a
// new pairing of format and target for the fragment code.
constexpr GLenum swizzle_case_targets[] = {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY};

std::string sampling_shader(GLenum target, texels kind) {
  const std::string prefix = kind == texels::signed_rgba ? "i" : kind == texels::unsigned_rgba ? "u" : "";
  const bool is_array = target == GL_TEXTURE_2D_ARRAY;
  return "#version 330 core\nin vec2 uv;\nuniform " + prefix + "sampler2D" + (is_array ? "Array" : "") +
         " image;\nout vec4 color;\nvoid main() { color = vec4(texture(image, " + (is_array ? "vec3(uv, 0)" : "uv") +
         "))" + (prefix.empty() ? "" : " / 16.0") + "; }";
}

struct swizzle_cases {
  headless_context context{{.width = cell_size, .height = cell_size}};

  std::vector<rgba8> draw() const {
    std::vector<rgba8> pixels;
    std::array<rgba8, cell_size * cell_size> cell;
    for (const GLenum target : swizzle_case_targets) {
      GLuint programs[3] = {};
      for (const std::span<const texture_format> list :
           {std::span<const texture_format>(formats), std::span<const texture_format>(integer_formats)})
        for (const texture_format& format : list) {
          const unsigned kind = format.upload == texels::signed_rgba     ? 1
                                : format.upload == texels::unsigned_rgba ? 2
                                                                         : 0;
          if (!programs[kind]) programs[kind] = use_full_screen_program(sampling_shader(target, format.upload));
          glUseProgram(programs[kind]);
          const GLuint texture = make_texture(format, target);
          for (const swizzle& mapping : swizzles) {
            glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, mapping.data());
            draw_full_screen();
            glReadPixels(0, 0, cell_size, cell_size, GL_RGBA, GL_UNSIGNED_BYTE, cell.data());
            pixels.insert(pixels.end(), cell.begin(), cell.end());
          }
          glDeleteTextures(1, &texture);
        }
    }
    check_output(true, "swizzle cases");
    return pixels;
  }
};

// With an empty cache: the time of each format's first draw, less that of a second draw of the same. The other
// swizzles of a format may share its variant, so only its first counts. The first draw of all, with no texture, makes
// what every draw shares.
std::vector<double> fragment_variant_milliseconds() {
  const std::string cache = new_temporary_folder();
  setenv("VORL_SHADER_CACHE_DIR", cache.c_str(), 1);
  std::vector<double> milliseconds;
  {
    const formats_frame frame;
    glBindTexture(GL_TEXTURE_2D, 0);
    draw_full_screen(), glFinish();
    for_each_cell(frame.textures, [&](int cell) {
      if (cell % std::size(swizzles) != 0) return;
      const double first = seconds_of([] { draw_full_screen(), glFinish(); });
      milliseconds.push_back(1e3 * (first - seconds_of([] { draw_full_screen(), glFinish(); })));
    });
    check_output(true, "fragment variants");
  }
  std::filesystem::remove_all(cache);
  std::ranges::sort(milliseconds);
  return milliseconds;
}

}  // namespace

double formats_reference_frame() {
  const formats_frame frame;
  frame.draw();
  const picture drawn = read_picture(width, height);
  write_reference(drawn.pixels);
  check_output(true, "formats");
  return drawn.pixels.size();
}

double swizzle_cases_reference() {
  const swizzle_cases cases;
  const std::vector<rgba8> pixels = cases.draw();
  write_reference(pixels);
  return pixels.size();
}

// From the making of the context to the last case read back, all of which must match the reference.
double swizzle_cases_seconds() {
  std::optional<swizzle_cases> cases;
  std::vector<rgba8> pixels;
  const double seconds = seconds_of([&] {
    cases.emplace();
    pixels = cases->draw();
  });
  check_output(matches_reference(pixels), "swizzle cases");
  const EGLDisplay display = cases->context.display();
  cases.reset();
  eglTerminate(display);
  return seconds;
}

// From the making of the context to the first frame, which must match the reference.
double formats_first_frame_seconds() {
  std::optional<formats_frame> frame;
  const double seconds = seconds_of([&] {
    frame.emplace();
    frame->draw();
    glFinish();
  });
  check_output(matches_reference(read_picture(width, height).pixels), "formats");
  // Terminating waits for the cache's writers.
  const EGLDisplay display = frame->context.display();
  frame.reset();
  eglTerminate(display);
  return seconds;
}

namespace {

// Has `measure` run children that compare their frames with spanpipe's, which the measurement `reference` writes to
// the file that `environment` names.
double with_reference_frame(auto measure, const char* reference = "formats_reference_frame") {
  const std::string folder = new_temporary_folder();
  const std::string environment = std::string(reference_variable) + "=" + folder + "/reference";
  measure_in_child(reference, environment + " BRELIND_DRIVER=spanpipe");
  const double value = measure(environment);
  std::filesystem::remove_all(folder);
  return value;
}

// The measurement with an empty cache, then with the cache that it filled.
std::pair<double, double> cold_and_warm_seconds(const std::string& environment,
                                                const char* measurement = "formats_first_frame_seconds") {
  const std::string cache = new_temporary_folder(), both = environment + " VORL_SHADER_CACHE_DIR=" + cache;
  const double cold = measure_in_child(measurement, both);
  const double warm = measure_in_child(measurement, both);
  std::filesystem::remove_all(cache);
  return {cold, warm};
}

}  // namespace

double first_frame_cold_ratio() {
  return with_reference_frame([](const std::string& environment) {
    return median_cold_over_warm("formats_first_frame_seconds", environment, 3);
  });
}

double formats_cold_first_frame_seconds() {
  return with_reference_frame([](const std::string& environment) { return cold_and_warm_seconds(environment).first; });
}

double formats_warm_first_frame_seconds() {
  return with_reference_frame([](const std::string& environment) { return cold_and_warm_seconds(environment).second; });
}

double swizzle_cases_cold_seconds() {
  return with_reference_frame(
      [](const std::string& environment) { return cold_and_warm_seconds(environment, "swizzle_cases_seconds").first; },
      "swizzle_cases_reference");
}

double swizzle_cases_warm_seconds() {
  return with_reference_frame(
      [](const std::string& environment) { return cold_and_warm_seconds(environment, "swizzle_cases_seconds").second; },
      "swizzle_cases_reference");
}

double fragment_variant_median_milliseconds() {
  const std::vector<double> times = fragment_variant_milliseconds();
  return times[times.size() / 2];
}

double fragment_variant_worst_milliseconds() { return fragment_variant_milliseconds().back(); }

}  // namespace brelind
