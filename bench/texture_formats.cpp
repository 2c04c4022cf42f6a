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
#include <stdexcept>
#include <string>
#include <vector>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

enum class texels { float_rgba, depth, depth24_stencil8, depth32f_stencil8, block8, block16 };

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

// The same texels in every process, so that any two frames can be compared.
GLuint make_texture(const texture_format& format) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  constexpr int texel_count = texture_size * texture_size;
  std::array<float, 4 * texel_count> colors;
  for (int i = 0; float& value : colors) value = float(i * 37 % 17) / 16, ++i;
  std::minstd_rand random(format.internal_format);
  const GLenum target = GL_TEXTURE_2D, internal = format.internal_format;
  switch (format.upload) {
    case texels::float_rgba:
      glTexImage2D(target, 0, internal, texture_size, texture_size, 0, GL_RGBA, GL_FLOAT, colors.data());
      break;
    case texels::depth:
      glTexImage2D(target, 0, internal, texture_size, texture_size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, colors.data());
      break;
    case texels::depth24_stencil8: {
      std::array<uint32_t, texel_count> packed;
      for (int i = 0; uint32_t& value : packed) value = uint32_t(colors[i] * 0xffffff) << 8 | i, ++i;
      glTexImage2D(target, 0, internal, texture_size, texture_size, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                   packed.data());
      break;
    }
    case texels::depth32f_stencil8: {
      std::array<std::pair<float, uint32_t>, texel_count> packed;
      for (int i = 0; auto& [depth, stencil] : packed) depth = colors[i], stencil = i++;
      glTexImage2D(target, 0, internal, texture_size, texture_size, 0, GL_DEPTH_STENCIL,
                   GL_FLOAT_32_UNSIGNED_INT_24_8_REV, packed.data());
      break;
    }
    case texels::block8:
    case texels::block16: {
      std::array<uint8_t, 16> block;
      std::ranges::generate(block, random);
      glCompressedTexImage2D(target, 0, internal, texture_size, texture_size, 0,
                             format.upload == texels::block8 ? 8 : 16, block.data());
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
bool matches_reference(const picture& frame) {
  const char* path = getenv(reference_variable);
  std::ifstream file(path ? path : "", std::ios::binary);
  std::vector<rgba8> reference(frame.pixels.size());
  if (!file.read(reinterpret_cast<char*>(reference.data()), reference.size() * sizeof(rgba8))) return false;
  const auto near = [](rgba8 a, rgba8 b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && std::abs(a.a - b.a) <= 1;
  };
  return std::ranges::equal(frame.pixels, reference, near);
}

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
  std::ofstream(getenv(reference_variable), std::ios::binary)
      .write(reinterpret_cast<const char*>(drawn.pixels.data()), drawn.pixels.size() * sizeof(rgba8));
  check_output(true, "formats");
  return drawn.pixels.size();
}

// From the making of the context to the first frame, which must match the reference.
double formats_first_frame_seconds() {
  std::optional<formats_frame> frame;
  const double seconds = seconds_of([&] {
    frame.emplace();
    frame->draw();
    glFinish();
  });
  check_output(matches_reference(read_picture(width, height)), "formats");
  // Terminating waits for the cache's writers.
  const EGLDisplay display = frame->context.display();
  frame.reset();
  eglTerminate(display);
  return seconds;
}

namespace {

// Has `measure` run children that compare their frames with spanpipe's, in the file that `environment` names.
double with_reference_frame(auto measure) {
  const std::string folder = new_temporary_folder();
  const std::string environment = std::string(reference_variable) + "=" + folder + "/reference";
  measure_in_child("formats_reference_frame", environment + " BRELIND_DRIVER=spanpipe");
  const double value = measure(environment);
  std::filesystem::remove_all(folder);
  return value;
}

// The first frame with an empty cache, then with the cache that it filled.
std::pair<double, double> cold_and_warm_seconds(const std::string& environment) {
  const std::string cache = new_temporary_folder(), both = environment + " VORL_SHADER_CACHE_DIR=" + cache;
  const double cold = measure_in_child("formats_first_frame_seconds", both);
  const double warm = measure_in_child("formats_first_frame_seconds", both);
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

double fragment_variant_median_milliseconds() {
  const std::vector<double> times = fragment_variant_milliseconds();
  return times[times.size() / 2];
}

double fragment_variant_worst_milliseconds() { return fragment_variant_milliseconds().back(); }

}  // namespace brelind
