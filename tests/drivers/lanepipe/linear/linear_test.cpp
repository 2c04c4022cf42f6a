// The linear path: rectangles of simple textured shaders, shaded in normalised bytes. It is a speed path, so every
// image must come out as the general code draws it, within two units, whatever the target's order of channels.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

#include "compiler/nir/core/builder.h"
#include "compiler/types/shader_enums.h"
#include "drivers/lanepipe/codegen/fragment_shader.h"
#include "drivers/lanepipe/lanepipe.h"
#include "drivers/lanepipe/linear/interpolator.h"
#include "drivers/lanepipe/linear/run.h"
#include "drivers/lanepipe/linear/sampler.h"
#include "drivers/lanepipe/raster/commands.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/shader/prepare.h"
#include "support/main/fresh_process.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/pipe/driver_rig.h"
#include "util/format/queries.h"

extern char** environ;

namespace brelind {
namespace {

constexpr unsigned width = 160, height = 100, texture_size = 32;
constexpr float tolerance = 2.0f / 255;
constexpr pipe_format linear_formats[] = {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_B8G8R8X8_UNORM,
                                          PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8X8_UNORM};
constexpr uint32_t rejected = 0x808000ff;

// Two samples of the same coordinate, and a constant.
constexpr char modulated[] = R"(FRAG
DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SAMP[1]
DCL SVIEW[0], 2D, FLOAT
DCL SVIEW[1], 2D, FLOAT
DCL CONST[0]
DCL TEMP[0..1]
TEX TEMP[0], IN[0], SAMP[0], 2D
TEX TEMP[1], IN[0], SAMP[1], 2D
MUL TEMP[0], TEMP[0], TEMP[1]
MUL OUT[0], TEMP[0], CONST[0]
END
)";

struct quad {
  float x0, y0, x1, y1;  // pixels
  float s0, t0, s1, t1;  // texture coordinates at the corners
  float w = 1;
};

struct scene {
  const char* name;
  std::string shader;
  pipe_tex_filter filter;
  pipe_format texture_format;
  std::vector<quad> quads;
  bool blended = false, alpha_tested = false;
  bool declines_filtering = false;  // the alpha test takes texels only as they are
};

// Pixel centres on texel centres, magnified, minified away from texel edges, with a w of 2, and partly outside the
// texture with clamping to the edge.
const std::vector<quad> quads = {
    {0, 0, 32, 32, 0, 0, 1, 1},
    {40, 4, 104, 68, 0, 0, 1, 1},
    {100, 40, 116, 56, 0.3f / 32, 0.3f / 32, (0.3f + 16 * 1.6f) / 32, (0.3f + 16 * 1.6f) / 32},
    {10, 60, 60, 98, 0.1f, 0.2f, 0.9f, 0.7f, 2},
    {120, 0, 160, 30, -0.2f, 0.1f, 1.3f, 0.9f},
    {0, 36, 16, 52, 0, 0, 1, 1},  // every pixel centre on a texel edge
};
// The quads that are shaded by the general code, at most: the one whose coordinates leave [0, 1], and for nearest
// sampling the one that meets texel edges.
constexpr size_t declined_pixels = 40 * 30 + 16 * 16;

const scene scenes[] = {
    {"nearest", rig_sampling_shader(), PIPE_TEX_FILTER_NEAREST, PIPE_FORMAT_R8G8B8A8_UNORM, quads},
    {"bilinear", rig_sampling_shader(), PIPE_TEX_FILTER_LINEAR, PIPE_FORMAT_B8G8R8X8_UNORM, quads},
    {"modulated and blended", modulated, PIPE_TEX_FILTER_LINEAR, PIPE_FORMAT_B8G8R8A8_UNORM, quads, true},
    {"alpha-tested", rig_sampling_shader(), PIPE_TEX_FILTER_NEAREST, PIPE_FORMAT_R8G8B8X8_UNORM, quads, false, true},
    {"alpha-tested after filtering", rig_sampling_shader(), PIPE_TEX_FILTER_LINEAR, PIPE_FORMAT_R8G8B8A8_UNORM, quads,
     false, true, true},
};

std::vector<rig_vertex> triangles_of(std::span<const quad> quads) {
  std::vector<rig_vertex> vertices;
  for (const quad& q : quads) {
    const auto corner = [&](bool right, bool bottom) {
      return rig_vertex{{right ? q.x1 : q.x0, bottom ? q.y1 : q.y0, 0.5f, q.w},
                        {right ? q.s1 : q.s0, bottom ? q.t1 : q.t0, 0, 1}};
    };
    // Two halves that share their diagonal, as setup finds rectangles.
    for (const rig_vertex& v : {corner(0, 0), corner(1, 0), corner(0, 1), corner(1, 1), corner(0, 1), corner(1, 0)})
      vertices.push_back(v);
  }
  return vertices;
}

struct settings {
  const char* perf = "";
  const char* debug = "";
  const char* threads = "2";
  std::vector<rig_vertex> triangles = {};  // drawn after the quads
};

// Renders into a target of the format, with a fresh screen that reads the switches.
std::vector<vec4> render(const scene& scene, pipe_format target, const settings& with = {},
                         std::span<const float> constants = std::array{0.5f, 0.75f, 0.25f, 1.0f}) {
  scoped_environment environment;
  environment.set("LP_PERF", with.perf);
  environment.set("LP_DEBUG", with.debug);
  environment.set("LP_NUM_THREADS", with.threads);
  driver_rig rig(lanepipe_create_screen, width, height);
  rig.render_to(rig.texture(target, width, height));
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {0.25f, 0.5f, 0.75f, 1}}, 1, 0);

  std::mt19937 random(7);
  std::vector<pipe_sampler_view*> views;
  std::vector<ref<pipe_resource>> textures;
  for (unsigned unit = 0; unit < 2; ++unit) {
    textures.push_back(rig.texture(scene.texture_format, texture_size, texture_size));
    std::vector<uint32_t> texels(texture_size * texture_size);
    for (uint32_t& texel : texels) texel = random();
    rig.write(*textures.back(), texels.data());
    views.push_back(rig.pipe->create_sampler_view(rig.pipe, textures.back().get(),
                                                  util_sampler_view_template(*textures.back(), scene.texture_format)));
  }
  rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, views, 0);
  for (pipe_sampler_view* view : views) (void)ref<pipe_sampler_view>::adopt(view);
  const pipe_sampler_state sampler = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                      .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                      .min_img_filter = scene.filter,
                                      .mag_img_filter = scene.filter};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler, &sampler});
  const pipe_constant_buffer binding = {.buffer_size = unsigned(constants.size_bytes()),
                                        .user_buffer = constants.data()};
  rig.pipe->set_constant_buffer(rig.pipe, VORL_SHADER_FRAGMENT, 0, binding);
  if (scene.blended)
    rig.blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                       PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
  if (scene.alpha_tested)
    rig.tests = {.alpha_enabled = true, .alpha_func = PIPE_FUNC_GREATER, .alpha_ref_value = 128.0f / 255};
  rig.use_fragment_shader(scene.shader);
  rig.draw(VORL_PRIM_TRIANGLES, triangles_of(scene.quads));
  if (!with.triangles.empty()) rig.draw(VORL_PRIM_TRIANGLES, with.triangles);
  return rig.read(*rig.color);
}

float largest_difference(std::span<const vec4> a, std::span<const vec4> b) {
  float largest = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (unsigned c = 0; c < 4; ++c) largest = std::max(largest, std::abs(a[i][c] - b[i][c]));
  return largest;
}

size_t count_of(std::span<const vec4> pixels, const vec4& value) { return std::ranges::count(pixels, value); }

// The rejection colour, 0x808000ff, as the target's format reads it.
vec4 rejection_color(pipe_format format) {
  const bool red_first = format == PIPE_FORMAT_R8G8B8A8_UNORM || format == PIPE_FORMAT_R8G8B8X8_UNORM;
  const bool has_alpha = format == PIPE_FORMAT_R8G8B8A8_UNORM || format == PIPE_FORMAT_B8G8R8A8_UNORM;
  const float byte[] = {float(rejected & 0xff) / 255, 0, float(rejected >> 16 & 0xff) / 255,
                        float(rejected >> 24) / 255};
  return {red_first ? byte[0] : byte[2], byte[1], red_first ? byte[2] : byte[0], has_alpha ? byte[3] : 1};
}

TEST(linear_path, images_match_the_general_code_in_every_target_order) {
  for (const scene& scene : scenes)
    for (const pipe_format target : linear_formats) {
      SCOPED_TRACE(testing::Message() << scene.name << " into " << format_short_name(target));
      const std::vector<vec4> linear = render(scene, target), general = render(scene, target, {"no_rast_linear"});
      EXPECT_LE(largest_difference(linear, general), tolerance);
      const std::vector<vec4> marked = render(scene, target, {.debug = "linear"});
      const size_t declined = count_of(marked, rejection_color(target));
      EXPECT_GT(declined, 0u);
      if (!scene.declines_filtering) EXPECT_LE(declined, declined_pixels);
      // Pixel centres on texel centres need no filtering.
      if (scene.declines_filtering) EXPECT_LE(declined, size_t{width * height - 32 * 32});
    }
}

// Constants are truncated to bytes, so the modulated scene differs from the general code somewhere: the linear path
// did run.
TEST(linear_path, shades_in_bytes) {
  const std::vector<vec4> linear = render(scenes[2], PIPE_FORMAT_B8G8R8A8_UNORM),
                          general = render(scenes[2], PIPE_FORMAT_B8G8R8A8_UNORM, {"no_rast_linear"});
  EXPECT_GT(largest_difference(linear, general), 0);
  EXPECT_LE(largest_difference(linear, general), tolerance);
}

TEST(linear_path, images_are_the_same_with_any_number_of_threads) {
  for (const scene& scene : {scenes[1], scenes[2]}) {
    const std::vector<vec4> alone = render(scene, PIPE_FORMAT_R8G8B8A8_UNORM, {.threads = "0"});
    for (const char* threads : {"1", "8"})
      EXPECT_EQ(render(scene, PIPE_FORMAT_R8G8B8A8_UNORM, {.threads = threads}), alone) << threads << " threads";
  }
}

TEST(linear_path, code_from_a_warm_disk_cache_draws_the_same) {
  const temporary_folder folder;
  const std::vector<vec4> uncached = render(scenes[2], PIPE_FORMAT_B8G8R8X8_UNORM);
  scoped_environment environment;
  environment.set("VORL_SHADER_CACHE_DIR", folder.path().c_str());
  environment.set("VORL_SHADER_CACHE_DISABLE", "false");
  const std::vector<vec4> cold = render(scenes[2], PIPE_FORMAT_B8G8R8X8_UNORM),
                          warm = render(scenes[2], PIPE_FORMAT_B8G8R8X8_UNORM);
  EXPECT_EQ(cold, uncached);
  EXPECT_EQ(warm, cold);
}

// Each width runs in a child process, since the width is fixed once a process has generated code. 512 bits, where the
// processor has no AVX-512, and 256 bits on a processor without AVX run the next narrower width.
TEST(linear_path, images_agree_at_every_vector_width) {
  constexpr char image_variable[] = "LANEPIPE_LINEAR_TEST_IMAGE";
  // The linear path's image, then the general fragment code's.
  std::vector<vec4> image = render(scenes[2], PIPE_FORMAT_R8G8B8A8_UNORM);
  std::ranges::copy(render(scenes[2], PIPE_FORMAT_R8G8B8A8_UNORM, {.perf = "no_linear"}), std::back_inserter(image));
  if (const char* path = std::getenv(image_variable)) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::span(image).size_bytes());
    return;
  }
  const temporary_folder folder;
  const std::string path = folder.path() + "/image";
  scoped_environment environment;
  environment.set(image_variable, path);
  for (const char* width : {"128", "256", "512"}) {
    SCOPED_TRACE(width);
    environment.set("LP_NATIVE_VECTOR_WIDTH", width);
    char program[] = "/proc/self/exe", filter[] = "--gtest_filter=linear_path.images_agree_at_every_vector_width";
    char* arguments[] = {program, filter, nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<vec4> other(image.size());
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(other.data()), std::span(other).size_bytes());
    EXPECT_EQ(other, image);
  }
}

// Rectangles whose every pixel reaches the linear function come out red with LP_PERF=no_shade.
TEST(linear_path, no_shade_fills_linear_rectangles_with_red) {
  const std::vector<vec4> image = render(scenes[0], PIPE_FORMAT_B8G8R8A8_UNORM, {"no_shade"});
  EXPECT_GE(count_of(image, {1, 0, 0, 1}), size_t{64 * 64});
}

// With LP_DEBUG=linear, what the general code would shade of a BGRA or BGRX target is filled instead: whole blocks
// green, the covered pixels of the others red. The linear path still shades its rectangles.
TEST(linear_path, debug_linear_fills_what_the_general_code_would_shade) {
  const vec4 green = {0, 1, 0, 1}, red = {1, 0, 0, 1};
  const std::vector<rig_vertex> triangle = {{{70, 70, 0.5f, 1}, {0.1f, 0.1f, 0, 1}},
                                            {{150, 72, 0.5f, 1}, {0.9f, 0.2f, 0, 1}},
                                            {{110, 99, 0.5f, 1}, {0.5f, 0.9f, 0, 1}}};
  const auto first_quad = [](std::span<const vec4> image) {
    std::vector<vec4> pixels;
    for (unsigned y = 0; y < 32; ++y) pixels.insert(pixels.end(), &image[y * width], &image[y * width + 32]);
    return pixels;
  };
  for (const pipe_format target : {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_B8G8R8X8_UNORM}) {
    SCOPED_TRACE(format_short_name(target));
    const std::vector<vec4> shaded = render(scenes[0], target, {.triangles = triangle});
    EXPECT_EQ(count_of(shaded, green) + count_of(shaded, red), 0u);
    const std::vector<vec4> filled = render(scenes[0], target, {.debug = "linear", .triangles = triangle});
    EXPECT_GT(count_of(filled, green), 0u);
    EXPECT_GT(count_of(filled, red), 0u);
    EXPECT_EQ(first_quad(filled), first_quad(shaded));
  }
  const std::vector<vec4> kept =
      render(scenes[0], PIPE_FORMAT_B8G8R8A8_UNORM, {.debug = "linear,no_fastpath", .triangles = triangle});
  EXPECT_EQ(count_of(kept, green) + count_of(kept, red), 0u);
  const std::vector<vec4> other_order =
      render(scenes[0], PIPE_FORMAT_R8G8B8A8_UNORM, {.debug = "linear", .triangles = triangle});
  EXPECT_EQ(count_of(other_order, green), 0u);
}

// The variant debug print of a fragment shader, as LP_DEBUG=linear makes it on standard error.
bool prints_fragment_nir(const std::string& printed) {
  return printed.starts_with(std::string("shader: ") + shader_stage_enum_name(VORL_SHADER_FRAGMENT) + "\n");
}

// With LP_DEBUG=linear, a variant that gets no linear path, whether for its state or for its shader, prints its
// shader's NIR on standard error.
TEST(linear_path, debug_linear_prints_the_variants_that_have_no_linear_path) {
  const auto printed = [](pipe_format target) {
    testing::internal::CaptureStderr();
    render(scenes[0], target, {.debug = "linear"});
    return testing::internal::GetCapturedStderr();
  };
  for (const pipe_format refused : {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R16G16B16A16_UNORM}) {
    const std::string text = printed(refused);
    EXPECT_TRUE(prints_fragment_nir(text)) << format_short_name(refused) << "\n" << text;
  }
  EXPECT_EQ(printed(PIPE_FORMAT_B8G8R8A8_UNORM), "");
}

// LP_DEBUG=fs prints each new variant's shader, also where a fill takes the place of its code.
TEST(linear_path, debug_fs_prints_every_variant_that_is_made) {
  for (const char* perf : {"", "no_shade"}) {
    SCOPED_TRACE(perf);
    testing::internal::CaptureStderr();
    render(scenes[0], PIPE_FORMAT_B8G8R8A8_UNORM, {.perf = perf, .debug = "fs"});
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(prints_fragment_nir(text)) << text;
  }
}

// With LP_DEBUG=tgsi, the shader of a span function is printed as it is generated, on standard error whatever the
// log's sinks say.
TEST(linear_path, debug_tgsi_prints_the_shader_of_a_span_function_on_standard_error) {
  expect_in_fresh_process({{"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [] {
    testing::internal::CaptureStderr();
    render(scenes[0], PIPE_FORMAT_B8G8R8A8_UNORM, {.debug = "tgsi"});
    const std::string said = testing::internal::GetCapturedStderr();
    return said.find(std::string("shader: ") + shader_stage_enum_name(VORL_SHADER_FRAGMENT) + "\n") !=
           std::string::npos;
  });
}

// Bytes are kept for the first sixteen constants only: a shader that reads past them has no linear path.
TEST(linear_path, shaders_that_read_past_sixteen_constants_are_not_linear) {
  std::array<float, 20> constants;
  constants.fill(0.5f);
  for (const auto [index, is_linear] : {std::pair{"3", true}, {"4", false}}) {
    SCOPED_TRACE(index);
    std::string text = modulated;
    for (size_t at; (at = text.find("CONST[0]")) != std::string::npos;)
      text.replace(at, 8, std::string("CONST[") + index + "]");
    scene reading = scenes[2];
    reading.shader = text;
    testing::internal::CaptureStderr();
    render(reading, PIPE_FORMAT_B8G8R8A8_UNORM, {.debug = "linear"}, constants);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(prints_fragment_nir(said), !is_linear) << said;
  }
}

// Only the words of constant buffer 0 that the shader reads decide whether a rectangle can be shaded in bytes.
TEST(linear_path, constants_that_the_shader_does_not_read_do_not_count) {
  std::array<float, 24> constants;
  constants.fill(0.5f);
  constants[20] = 7;
  const std::vector<vec4> marked = render(scenes[2], PIPE_FORMAT_B8G8R8A8_UNORM, {.debug = "linear"}, constants);
  EXPECT_LE(count_of(marked, rejection_color(PIPE_FORMAT_B8G8R8A8_UNORM)), declined_pixels);
  constants[1] = 1.5f;
  const std::vector<vec4> declined = render(scenes[2], PIPE_FORMAT_B8G8R8A8_UNORM, {.debug = "linear"}, constants);
  EXPECT_GT(count_of(declined, rejection_color(PIPE_FORMAT_B8G8R8A8_UNORM)), size_t{64 * 64});
}

// An occlusion query counts every sample, even of rectangles that the linear path would have shaded.
TEST(linear_path, occlusion_queries_count_rectangles) {
  driver_rig rig(lanepipe_create_screen, width, height);
  rig.render_to(rig.texture(PIPE_FORMAT_B8G8R8A8_UNORM, width, height));
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_B8G8R8A8_UNORM, texture_size, texture_size);
  {
    const auto handed = ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
  }
  const pipe_sampler_state sampler = {};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
  rig.use_fragment_shader(rig_sampling_shader());
  query_object* query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
  rig.pipe->begin_query(rig.pipe, query);
  rig.pipe->flush(rig.pipe, nullptr, 0);  // the query began in an earlier scene
  const quad covered[] = {quads[0], quads[1]};
  rig.draw(VORL_PRIM_TRIANGLES, triangles_of(covered));
  rig.pipe->end_query(rig.pipe, query);
  query_result result;
  ASSERT_TRUE(rig.pipe->get_query_result(rig.pipe, query, true, &result));
  rig.pipe->destroy_query(rig.pipe, query);
  EXPECT_EQ(result.u64, 32u * 32 + 64 * 64);
}

// A rectangle across the whole width of the target, alone in its scene, is shaded row by row across runs of tiles.
// It must come out as the same rectangle shaded tile by tile, which it is when a scissor that ends on a tile's edge
// splits it in two draws: whatever the rows it covers, a scissor of its own, the first clear, blending, or a
// stretch that the linear path declines.
TEST(linear_path, rectangles_across_rows_of_tiles_match_those_shaded_tile_by_tile) {
  constexpr unsigned across = 9 * LP_TILE_SIZE - 56, down = 150;  // the last tiles are cut short
  struct row_case {
    const char* name;
    const scene& scene;
    quad rectangle;
    pipe_scissor_state scissor = {0, 0, across, down};
    bool cleared = true;
  };
  const auto full_width = [&](float y0, float y1, float s0, float s1) { return quad{0, y0, across, y1, s0, 0, s1, 1}; };
  const row_case cases[] = {
      {"the whole target", scenes[0], full_width(0, down, 0, 1)},
      {"rows that are not the tiles'", scenes[1], full_width(37, 101, 0, 1)},
      {"a scissor of its own", scenes[1], full_width(0, down, 0, 1), {0, 20, across, 131}},
      {"no first clear", scenes[0], full_width(0, down, 0, 1), {0, 0, across, down}, false},
      {"blended", scenes[2], full_width(5, 140, 0.1f, 0.9f)},
      // Sampling beyond the texture's edge declines a stretch with the alpha test, which takes only plain texels.
      {"declined in part", scenes[3], full_width(0, down, -0.5f, 1)},
  };
  for (const row_case& c : cases)
    for (const char* threads : {"0", "3"}) {
      SCOPED_TRACE(testing::Message() << c.name << " on " << threads << " threads");
      const auto render_split = [&](std::span<const unsigned> splits, const char* perf = "") {
        scoped_environment environment;
        environment.set("LP_NUM_THREADS", threads);
        environment.set("LP_PERF", perf);
        driver_rig rig(lanepipe_create_screen, across, down);
        rig.render_to(rig.texture(PIPE_FORMAT_B8G8R8A8_UNORM, across, down));
        if (c.cleared) rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {0.25f, 0.5f, 0.75f, 1}}, 1, 0);
        const ref<pipe_resource> texture = rig.texture(c.scene.texture_format, texture_size, texture_size);
        std::mt19937 random(3);
        std::vector<uint32_t> texels(texture_size * texture_size);
        for (uint32_t& texel : texels) texel = random();
        rig.write(*texture, texels.data());
        const auto view = [&] {
          return ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(
              rig.pipe, texture.get(), util_sampler_view_template(*texture, c.scene.texture_format)));
        };
        const ref<pipe_sampler_view> views[] = {view(), view()};
        rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{views[0].get(), views[1].get()}, 0);
        const pipe_sampler_state sampler = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                            .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                            .min_img_filter = c.scene.filter,
                                            .mag_img_filter = c.scene.filter};
        rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler, &sampler});
        const std::array constants = {0.5f, 0.75f, 0.25f, 1.0f};
        const pipe_constant_buffer binding = {.buffer_size = sizeof constants, .user_buffer = constants.data()};
        rig.pipe->set_constant_buffer(rig.pipe, VORL_SHADER_FRAGMENT, 0, binding);
        if (c.scene.blended)
          rig.blend.rt[0] = {
              true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
              PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
        if (c.scene.alpha_tested)
          rig.tests = {.alpha_enabled = true, .alpha_func = PIPE_FUNC_GREATER, .alpha_ref_value = 128.0f / 255};
        rig.rasterizer.scissor = true;
        rig.use_fragment_shader(c.scene.shader);
        for (size_t i = 0; i + 1 < splits.size(); ++i) {
          pipe_scissor_state scissor = c.scissor;
          scissor.minx = std::max<unsigned>(scissor.minx, splits[i]);
          scissor.maxx = std::min<unsigned>(scissor.maxx, splits[i + 1]);
          rig.pipe->set_scissor_states(rig.pipe, 0, std::span(&scissor, 1));
          rig.draw(VORL_PRIM_TRIANGLES, triangles_of(std::span(&c.rectangle, 1)));
        }
        return rig.read(*rig.color);
      };
      const std::array whole = {0u, across};
      const std::array split = {0u, 3 * 64u, across};
      const std::vector<vec4> across_rows = render_split(whole);
      EXPECT_EQ(across_rows, render_split(split));
      // Two units of a byte, read as floats.
      EXPECT_LE(largest_difference(across_rows, render_split(whole, "no_rast_linear")), 2.5f / 255);
    }
}

}  // namespace
}  // namespace brelind
