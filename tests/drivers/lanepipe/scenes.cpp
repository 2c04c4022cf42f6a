// What must hold although drawing is deferred, and spread over threads.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>

#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/lanepipe.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/fence.h"
#include "support/driver_suite/suite.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

uint64_t samples_of(driver_rig& rig, auto draw) {
  query_object* query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
  rig.pipe->begin_query(rig.pipe, query);
  draw();
  rig.pipe->end_query(rig.pipe, query);
  query_result result{};
  EXPECT_TRUE(rig.pipe->get_query_result(rig.pipe, query, true, &result));
  rig.pipe->destroy_query(rig.pipe, query);
  return result.u64;
}

// There are enough triangles to overflow a scene, and the blend makes their order show.
TEST(scenes, pictures_and_counts_do_not_depend_on_the_threads) {
  std::mt19937 random(5);
  const auto up_to = [&](float limit) { return random() % 4096 * limit / 4096; };
  std::vector<rig_vertex> triangles;
  for (int i = 0; i < 300'000; ++i) {
    const float x = up_to(300), y = up_to(200), size = i % 1000 ? 4 : 200;
    for (int corner = 0; corner < 3; ++corner)
      triangles.push_back({{x + up_to(size), y + up_to(size), up_to(1), 1}, {up_to(1), up_to(1), up_to(1), 0.5f}});
  }

  std::vector<std::pair<uint64_t, std::vector<vec4>>> results;
  for (const char* threads : {"0", "1", "8"}) {
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", threads);
    driver_rig rig(lanepipe_create_screen, 333, 222);
    rig.blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                       PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE,       PIPE_MASK_RGBA};
    rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_LESS};
    const uint64_t samples = samples_of(rig, [&] { rig.draw(VORL_PRIM_TRIANGLES, triangles); });
    results.emplace_back(samples, rig.read(*rig.color));
  }
  EXPECT_GT(results[0].first, 333 * 222);
  EXPECT_TRUE(results[0] == results[1] && results[0] == results[2]);
}

TEST(scenes, an_opaque_tile_keeps_what_earlier_draws_wrote_and_counted) {
  driver_rig rig(lanepipe_create_screen, 128, 128);
  rig.render_to(rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 128, 128));
  EXPECT_EQ(samples_of(rig, [&] { rig.fill({1, 0, 0, 1}), rig.fill({0, 1, 0, 1}); }), 2 * 128 * 128);

  const ref<pipe_resource> flag = rig.buffer(4);
  rig.pipe->set_shader_buffers(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{pipe_shader_buffer{flag, 0, 4}}, 0, 1);
  rig.use_fragment_shader(R"(FRAG
DCL OUT[0], COLOR[0]
DCL BUFFER[0]
IMM[0] UINT32 {0, 1, 0, 0}
STORE BUFFER[0].x, IMM[0].xxxx, IMM[0].yyyy
MOV OUT[0], IMM[0].xxxx
END
)");
  rig.fill({});
  rig.use_fragment_shader("FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] FLT32 {0, 0, 1, 1}\nMOV OUT[0], IMM[0]\nEND\n");
  rig.fill({});
  EXPECT_EQ(rig.word(*flag), 1);
  EXPECT_TRUE(is_near(rig.pixel(100, 100), {0, 0, 1, 1}));

  rig.fill({});
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {1, 1, 0, 0}}, 0, 0);
  EXPECT_TRUE(is_near(rig.pixel(100, 100), {1, 1, 0, 0}));
}

// Each cell is drawn with a blend of its own, so each draw needs a variant that no cache holds yet. With threads,
// their code is built while the scene is binned.
TEST(scenes, a_frame_of_new_variants_does_not_depend_on_the_threads) {
  constexpr pipe_blendfactor sources[] = {PIPE_BLENDFACTOR_ONE,       PIPE_BLENDFACTOR_SRC_ALPHA,
                                          PIPE_BLENDFACTOR_DST_COLOR, PIPE_BLENDFACTOR_INV_SRC_COLOR,
                                          PIPE_BLENDFACTOR_ZERO,      PIPE_BLENDFACTOR_INV_DST_ALPHA};
  constexpr pipe_blendfactor destinations[] = {PIPE_BLENDFACTOR_ONE,         PIPE_BLENDFACTOR_ZERO,
                                               PIPE_BLENDFACTOR_SRC_COLOR,   PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                                               PIPE_BLENDFACTOR_DST_ALPHA,   PIPE_BLENDFACTOR_INV_DST_COLOR,
                                               PIPE_BLENDFACTOR_CONST_COLOR, PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE};
  constexpr unsigned cell = 8, columns = std::size(destinations), rows = std::size(sources);

  std::vector<std::vector<vec4>> pictures;
  for (const char* threads : {"0", "1", "8"}) {
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", threads);
    environment.set("VORL_SHADER_CACHE_DISABLE", "true");
    driver_rig rig(lanepipe_create_screen, cell * columns, cell * rows);
    rig.render_to(rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, cell * columns, cell * rows));
    const pipe_blend_color constant = {{0.25f, 0.5f, 0.75f, 1}};
    rig.pipe->set_blend_color(rig.pipe, constant);
    rig.fill({0.2f, 0.4f, 0.6f, 0.8f});
    for (unsigned row = 0; row < rows; ++row)
      for (unsigned column = 0; column < columns; ++column) {
        rig.blend.rt[0] = {true,           PIPE_BLEND_ADD,       sources[row],          destinations[column],
                           PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO, PIPE_MASK_RGBA};
        const float x = column * cell, y = row * cell, shade = float(row * columns + column) / (rows * columns);
        const vec4 color = {shade, 1 - shade, 0.5f, shade};
        const rig_vertex corners[] = {{{x, y, 0.5f, 1}, color},
                                      {{x + cell, y, 0.5f, 1}, color},
                                      {{x, y + cell, 0.5f, 1}, color},
                                      {{x + cell, y + cell, 0.5f, 1}, color}};
        rig.draw(VORL_PRIM_TRIANGLE_STRIP, corners);
      }
    pictures.push_back(rig.read(*rig.color));
  }
  std::vector<vec4> corners;
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned column = 0; column < columns; ++column)
      corners.push_back(pictures[0][row * cell * cell * columns + column * cell]);
  std::ranges::sort(corners);
  EXPECT_GT(std::ranges::unique(corners).begin() - corners.begin(), rows * columns / 2);
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_TRUE(pictures[0] == pictures[2]);
}

// No code can store to a compressed colour buffer. A variant whose code cannot be made draws and counts nothing,
// whether it was built at once or on another thread, and the next draws go on as before.
// Each cell samples a texture of its own format through a view of its own swizzle. With threads and no cache, the
// first frame runs quick code, which views that differ only in their swizzles share; without threads, the optimised
// code of each variant. The pictures must be the same to the bit, in a float target and in one of bytes, whose
// variants could take the linear path but for their shader. So must they where the disk cache holds the code of the
// views without a swizzle alone, whose code is then not theirs to share.
TEST(scenes, quick_code_samples_every_format_and_swizzle_as_the_optimised_code_does) {
  constexpr char shader[] = R"(FRAG
DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SVIEW[0], 2D, FLOAT
DCL TEMP[0]
TEX TEMP[0], IN[0], SAMP[0], 2D
MAD OUT[0], TEMP[0], IN[0].zzzz, IN[0].wwww
END
)";
  enum class texels { random_bits, halves, floats };
  constexpr std::pair<pipe_format, texels> formats[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, texels::random_bits},    {PIPE_FORMAT_B5G6R5_UNORM, texels::random_bits},
      {PIPE_FORMAT_R10G10B10A2_UNORM, texels::random_bits}, {PIPE_FORMAT_L8A8_UNORM, texels::random_bits},
      {PIPE_FORMAT_R8G8B8A8_SRGB, texels::random_bits},     {PIPE_FORMAT_R16G16B16A16_UNORM, texels::random_bits},
      {PIPE_FORMAT_R8G8B8A8_SNORM, texels::random_bits},    {PIPE_FORMAT_R16G16B16A16_FLOAT, texels::halves},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, texels::floats},     {PIPE_FORMAT_R11G11B10_FLOAT, texels::random_bits}};
  constexpr std::array<format_swizzle, 4> swizzles[] = {
      {FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_Y, FORMAT_SWIZZLE_Z, FORMAT_SWIZZLE_W},
      {FORMAT_SWIZZLE_Z, FORMAT_SWIZZLE_Y, FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_W},
      {FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_1},
      {FORMAT_SWIZZLE_0, FORMAT_SWIZZLE_W, FORMAT_SWIZZLE_1, FORMAT_SWIZZLE_Y}};
  constexpr unsigned texture_size = 4, cell = 8, columns = std::size(swizzles), rows = std::size(formats);

  for (const pipe_format target : {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R8G8B8A8_UNORM}) {
    SCOPED_TRACE(format_short_name(target));
    const temporary_folder cache;
    // Draws the first `drawn_columns` of each row, with the disk cache in `cache_folder` where there is one.
    const auto draw = [&](const char* threads, const char* cache_folder, unsigned drawn_columns) {
      scoped_environment environment;
      environment.set("LP_NUM_THREADS", threads);
      if (cache_folder)
        environment.set("VORL_SHADER_CACHE_DIR", cache_folder);
      else
        environment.set("VORL_SHADER_CACHE_DISABLE", "true");
      driver_rig rig(lanepipe_create_screen, cell * columns, cell * rows);
      rig.render_to(rig.texture(target, cell * columns, cell * rows));
      rig.use_fragment_shader(shader);
      const pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                          .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
      rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
      std::mt19937 random(3);
      std::vector<ref<pipe_resource>> textures;
      for (unsigned row = 0; row < rows; ++row) {
        const auto [format, kind] = formats[row];
        const ref<pipe_resource>& texture = textures.emplace_back(rig.texture(format, texture_size, texture_size));
        std::vector<uint8_t> bytes(texture_size * texture_size * format_block_bytes(format));
        for (size_t i = 0; i < bytes.size(); i += 4) {
          const uint32_t word = kind == texels::halves   ? random() & 0x3bff3bff
                                : kind == texels::floats ? std::bit_cast<uint32_t>(random() % 4096 / 4096.0f)
                                                         : uint32_t(random());
          std::memcpy(&bytes[i], &word, std::min<size_t>(4, bytes.size() - i));
        }
        rig.write(*texture, bytes.data());
        for (unsigned column = 0; column < drawn_columns; ++column) {
          pipe_sampler_view view = util_sampler_view_template(*texture, format);
          std::tie(view.swizzle_r, view.swizzle_g, view.swizzle_b, view.swizzle_a) = std::tuple_cat(swizzles[column]);
          const auto bound =
              ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(rig.pipe, texture.get(), view));
          rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{bound.get()}, 0);
          const float x = column * cell, y = row * cell;
          const rig_vertex corners[] = {{{x, y, 0.5f, 1}, {-0.2f, -0.1f, 0.75f, 0.125f}},
                                        {{x + cell, y, 0.5f, 1}, {1.3f, -0.1f, 0.75f, 0.125f}},
                                        {{x, y + cell, 0.5f, 1}, {-0.2f, 1.1f, 0.5f, 0.0f}},
                                        {{x + cell, y + cell, 0.5f, 1}, {1.3f, 1.1f, 0.5f, 0.0f}}};
          rig.draw(VORL_PRIM_TRIANGLE_STRIP, corners);
        }
      }
      return rig.read(*rig.color);
    };
    const std::vector<vec4> optimised = draw("0", nullptr, columns);
    draw("0", cache.path().c_str(), 1);
    const std::vector<std::vector<vec4>> pictures = {optimised, draw("8", nullptr, columns),
                                                     draw("8", cache.path().c_str(), columns)};
    std::vector<vec4> pixels = pictures[0];
    std::ranges::sort(pixels);
    EXPECT_GT(std::ranges::unique(pixels).begin() - pixels.begin(), pixels.size() / 2);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(pictures[0] == pictures[2]);
  }
}

namespace {

// Two builder threads and no disk cache, with a shader that samples unit 0 through a linear filter over the whole
// target; draw_through() gives the variant that a draw ran, once its code is there.
struct quick_code_rig {
  struct environment : scoped_environment {
    environment() {
      set("LP_NUM_THREADS", "2");
      set("VORL_SHADER_CACHE_DISABLE", "true");
    }
  };
  static constexpr unsigned size = 8;
  environment settings;  // before the rig, which reads it
  driver_rig rig{lanepipe_create_screen, size, size};

  explicit quick_code_rig(const std::string& shader) {
    rig.render_to(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, size, size));
    rig.use_fragment_shader(shader);
    const pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                        .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
  }

  // Texture coordinates run from 0 to `reach` across the target.
  ref<lp_fs_variant> draw_through(const ref<pipe_resource>& texture, const std::array<format_swizzle, 4>& swizzle,
                                  float reach = 1) {
    pipe_sampler_view view = util_sampler_view_template(*texture, texture->format);
    std::tie(view.swizzle_r, view.swizzle_g, view.swizzle_b, view.swizzle_a) = std::tuple_cat(swizzle);
    const auto bound = ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(rig.pipe, texture.get(), view));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{bound.get()}, 0);
    const rig_vertex corners[] = {{{0, 0, 0.5f, 1}, {0, 0, 0, 1}},
                                  {{size, 0, 0.5f, 1}, {reach, 0, 0, 1}},
                                  {{0, size, 0.5f, 1}, {0, reach, 0, 1}},
                                  {{size, size, 0.5f, 1}, {reach, reach, 0, 1}}};
    rig.draw(VORL_PRIM_TRIANGLE_STRIP, corners);
    ref<lp_fs_variant> drawn = lanepipe_context_of(rig.pipe).derived.fs_variant;
    drawn->code.wait_until_built();
    return drawn;
  }
};

constexpr std::array<format_swizzle, 4> identity_view = {FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_Y, FORMAT_SWIZZLE_Z,
                                                         FORMAT_SWIZZLE_W};

}  // namespace

// Views that differ only in their swizzles share quick code for as long as anything runs it, even once its optimised
// replacement has taken its place in the cache, which may happen between the first draws of a frame.
TEST(scenes, replaced_quick_code_is_shared_while_it_is_held) {
  constexpr std::array<format_swizzle, 4> reversed = {FORMAT_SWIZZLE_W, FORMAT_SWIZZLE_Z, FORMAT_SWIZZLE_Y,
                                                      FORMAT_SWIZZLE_X};
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    quick_code_rig drawing(rig_sampling_shader());
    const ref<pipe_resource> texture = drawing.rig.texture(PIPE_FORMAT_R16G16B16A16_UNORM, 4, 4);
    // Held here, as a scene that still runs it would hold it.
    const ref<lp_fs_variant> quick = drawing.draw_through(texture, identity_view);
    // On a loaded machine the builders may finish the replacement while the draw still validates, which then takes it
    // at once: such a draw shows nothing of sharing, so try again.
    if (!quick->code.is_quick()) continue;
    ASSERT_TRUE(quick->replacement);
    quick->replacement->code.wait_until_built();
    EXPECT_EQ(drawing.draw_through(texture, identity_view).get(), quick->replacement.get());
    const ref<lp_fs_variant> sharing = drawing.draw_through(texture, reversed);
    if (!sharing->code.is_quick()) continue;
    EXPECT_EQ(sharing->code_source.get(), quick.get());
    return;
  }
  FAIL() << "every draw took its optimised replacement at once";
}

// Formats whose texels decode to the same type share quick code, which the decoder finds their blocks for; a shader
// that fetches texels by integer coordinates, whose texels outside the level read as the format's constants, does not
// share it.
TEST(scenes, quick_code_is_shared_by_formats_of_one_type_unless_texels_are_fetched) {
  constexpr char fetching_shader[] = R"(FRAG
DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SVIEW[0], 2D, FLOAT
DCL TEMP[0]
IMM[0] UINT32 {0, 0, 0, 0}
F2U TEMP[0], IN[0]
MOV TEMP[0].zw, IMM[0]
TXF OUT[0], TEMP[0], SAMP[0], 2D
END
)";
  for (const bool fetches : {false, true}) {
    SCOPED_TRACE(fetches ? "fetching" : "sampling");
    bool shown = false;
    for (unsigned attempt = 0; attempt < 8 && !shown; ++attempt) {
      quick_code_rig drawing(fetches ? std::string(fetching_shader) : rig_sampling_shader());
      const auto draw_through = [&](pipe_format format) {
        return drawing.draw_through(drawing.rig.texture(format, 4, 4), identity_view, 3);
      };
      // A plain format and a compressed one, of other kinds.
      const ref<lp_fs_variant> first = draw_through(PIPE_FORMAT_R10G10B10A2_UNORM);
      const ref<lp_fs_variant> second = draw_through(PIPE_FORMAT_RGTC1_SNORM);
      // On a loaded machine the builders may finish a replacement before the draw has validated.
      if (!first->code.is_quick() || !second->code.is_quick()) continue;
      EXPECT_NE(first->key, second->key);
      EXPECT_EQ(second->code_source.get(), fetches ? nullptr : first.get());
      shown = true;
    }
    EXPECT_TRUE(shown) << "every draw took its optimised replacement at once";
  }
}

TEST(scenes, a_variant_that_cannot_be_compiled_draws_nothing) {
  for (const char* threads : {"0", "8"}) {
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", threads);
    environment.set("VORL_SHADER_CACHE_DISABLE", "true");
    driver_rig rig(lanepipe_create_screen, 32, 32);
    const ref<pipe_resource> target = rig.color;
    rig.render_to(rig.texture(PIPE_FORMAT_DXT1_RGBA, 32, 32));
    EXPECT_EQ(samples_of(rig, [&] { rig.fill({1, 0, 0, 1}), rig.fill({0, 1, 0, 1}); }), 0u) << threads;
    rig.render_to(target);
    EXPECT_EQ(samples_of(rig, [&] { rig.fill({0, 0, 1, 1}); }), 32u * 32) << threads;
    EXPECT_TRUE(is_near(rig.pixel(5, 5), {0, 0, 1, 1})) << threads;
  }
}

// A scene keeps alive the code of every variant that it runs, after the cache has let go of it: it takes as many as
// a cache holds, each once however often it comes back, and then asks to be handed on.
TEST(scenes, hold_as_many_variants_as_a_cache_does) {
  constexpr size_t most = lp_variant_cache<lp_fs_variant>::max_variants;
  lp_scene scene;
  std::atomic<bool> out_of_memory = false;
  scene.begin(pipe_framebuffer_state{.width = 64, .height = 64}, 1, out_of_memory);
  std::vector<ref<lp_fs_variant>> variants;
  for (size_t i = 0; i + 1 < most; ++i) variants.push_back(make_ref<lp_fs_variant>());
  for (unsigned round = 0; round < 3; ++round)
    for (const ref<lp_fs_variant>& variant : variants) scene.use(*variant);
  EXPECT_FALSE(scene.is_full());
  EXPECT_EQ(variants[0]->reference.count(), 2);

  const ref<lp_fs_variant> last = make_ref<lp_fs_variant>();
  scene.use(*last);
  EXPECT_TRUE(scene.is_full());
  scene.stamp(1);
  EXPECT_FALSE(last->is_in_open_scene);
  scene.reset();
  EXPECT_EQ(last->reference.count(), 1);
  EXPECT_FALSE(scene.is_full());
}

// Code still to be built holds its whole shader. A scene keeps only a few such variants waiting, and has this thread
// build the oldest of them itself beyond that.
TEST(scenes, build_the_oldest_of_many_variants_whose_code_waits) {
  constexpr size_t used = 100;
  lp_scene scene;
  std::atomic<bool> out_of_memory = false;
  scene.begin(pipe_framebuffer_state{.width = 64, .height = 64}, 1, out_of_memory);
  std::vector<ref<lp_fs_variant>> variants;
  std::array<bool, used> built{};
  for (size_t i = 0; i < used; ++i) {
    variants.push_back(make_ref<lp_fs_variant>());
    variants.back()->code.defer([&built, i] { built[i] = true; });
  }
  const auto count_built = [&] { return size_t(std::ranges::count(built, true)); };
  size_t held = 0;  // before the first was built
  for (size_t i = 0; i < used; ++i) {
    scene.use(*variants[i]);
    if (!count_built()) held = i + 1;
  }
  EXPECT_GT(held, 1u);
  EXPECT_LT(held, used) << "the scene built none";
  EXPECT_EQ(count_built(), used - held);
  for (size_t i = 0; i < used; ++i) EXPECT_EQ(built[i], i < used - held) << i;
  scene.stamp(1);
  scene.reset();
}

// Mapping a texture that drawing still in the scene writes as an image waits for that drawing.
TEST(scenes, a_map_waits_for_image_writes_in_flight) {
  constexpr unsigned size = 128, written = 7;
  driver_rig rig(lanepipe_create_screen, size, size);
  const ref<pipe_resource> image = rig.texture(PIPE_FORMAT_R32_UINT, size, size);
  const pipe_image_view view = {.resource = image,
                                .format = image->format,
                                .access = PIPE_IMAGE_ACCESS_WRITE,
                                .shader_access = PIPE_IMAGE_ACCESS_WRITE};
  rig.pipe->set_shader_images(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{view}, 0);
  rig.use_fragment_shader(R"(FRAG
DCL IN[0], POSITION, LINEAR
DCL OUT[0], COLOR[0]
DCL IMAGE[0], 2D, PIPE_FORMAT_R32_UINT, WR
DCL TEMP[0]
IMM[0] UINT32 {7, 0, 0, 0}
F2U TEMP[0], IN[0]
STORE IMAGE[0], TEMP[0], IMM[0].xxxx, 2D, PIPE_FORMAT_R32_UINT
MOV OUT[0], IMM[0].yyyy
END
)");
  rig.fill({});
  EXPECT_EQ(std::ranges::count_if(rig.read(*image),
                                  [](const vec4& texel) { return std::bit_cast<uint32_t>(texel[0]) != written; }),
            0);
  rig.pipe->set_shader_images(rig.pipe, VORL_SHADER_FRAGMENT, 0, {}, 1);
}

// A small buffer is copied into the scene, and a large one is waited for.
TEST(scenes, each_draw_sees_the_uniforms_of_its_time) {
  for (const uint32_t size : {16, 16384}) {
    driver_rig rig(lanepipe_create_screen);
    const ref<pipe_resource> uniforms = rig.buffer(size);
    const pipe_constant_buffer binding = {uniforms, 0, size};
    rig.pipe->set_constant_buffer(rig.pipe, VORL_SHADER_FRAGMENT, 0, binding);
    rig.use_fragment_shader("FRAG\nDCL OUT[0], COLOR[0]\nDCL CONST[0][0]\nMOV OUT[0], CONST[0][0]\nEND\n");
    for (unsigned channel = 0; channel < 4; ++channel) {
      vec4 value;
      value.fill(channel + 1);
      rig.pipe->buffer_subdata(rig.pipe, uniforms.get(), 0, 0, sizeof value, &value);
      rig.blend.rt[0].colormask = bit(channel);
      rig.fill({});
    }
    EXPECT_TRUE(is_near(rig.pixel(7, 7), {1, 2, 3, 4})) << size;
  }
}

// Clears before any drawing are merged into one, each keeping the other's buffers and bits; a clear after drawing
// follows that drawing in every tile, and writes only its own bits.
TEST(scenes, clears_merge_before_drawing_and_follow_it_after) {
  driver_rig rig(lanepipe_create_screen);
  constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  const auto depth_stencil = [&](unsigned x, unsigned y) {
    const scoped_mapping mapping(*rig.pipe, *rig.depth_stencil, 0, PIPE_MAP_READ, box_2d(x, y, 1, 1));
    const uint32_t word = load_unaligned<uint32_t>(mapping.data());
    return std::pair{word & 0xFFFFFF, word >> 24};
  };
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH, nullptr, {}, 0.25, 0);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_STENCIL, nullptr, {}, 1, 5);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {1, 0, 0, 1}}, 1, 0);
  rig.draw(VORL_PRIM_TRIANGLES,
           std::array<rig_vertex, 3>{{{{0, 0, 0.5f, 1}, green}, {{4, 0, 0.5f, 1}, green}, {{0, 4, 0.5f, 1}, green}}});
  const uint32_t quarter = std::lround(0.25 * 0xFFFFFF);
  EXPECT_EQ(depth_stencil(9, 9), std::pair(quarter, 5u));
  EXPECT_TRUE(is_near(rig.pixel(1, 1), green));
  EXPECT_TRUE(is_near(rig.pixel(9, 9), red));

  rig.draw(VORL_PRIM_TRIANGLES,
           std::array<rig_vertex, 3>{{{{8, 8, 0.5f, 1}, green}, {{12, 8, 0.5f, 1}, green}, {{8, 12, 0.5f, 1}, green}}});
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_STENCIL, nullptr, {}, 1, 9);
  EXPECT_EQ(depth_stencil(9, 9), std::pair(quarter, 9u));
  EXPECT_TRUE(is_near(rig.pixel(9, 9), green));
  rig.draw(VORL_PRIM_TRIANGLES,
           std::array<rig_vertex, 3>{{{{0, 8, 0.5f, 1}, green}, {{4, 8, 0.5f, 1}, green}, {{0, 12, 0.5f, 1}, green}}});
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH | PIPE_CLEAR_COLOR0, nullptr, {.f = {1, 0, 0, 1}}, 1, 0);
  EXPECT_EQ(depth_stencil(1, 9), std::pair(0xFFFFFFu, 9u));
  EXPECT_TRUE(is_near(rig.pixel(1, 9), red));
}

TEST(scenes, samples_are_cleared_drawn_copied_and_resolved) {
  driver_rig rig(lanepipe_create_screen);
  const ref<pipe_resource> resolved = rig.color;
  pipe_resource templ = *resolved;
  templ.nr_samples = templ.nr_storage_samples = 4;
  const auto drawn = ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
  const auto copy = ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
  const pipe_box all = util_level_box(templ, 0);
  rig.pipe->clear_texture(rig.pipe, drawn.get(), 0, all, vec4{0, 1, 0, 0}.data());

  rig.render_to(drawn);
  rig.rasterizer.multisample = true;
  constexpr vec4 red = {1, 0, 0, 0};
  rig.draw(VORL_PRIM_TRIANGLES,
           std::array<rig_vertex, 3>{{{{0, 0, 0, 1}, red}, {{4.25f, 0, 0, 1}, red}, {{4.25f, 16, 0, 1}, red}}});
  rig.pipe->resource_copy_region(rig.pipe, copy.get(), 0, 0, 0, 0, drawn.get(), 0, all);
  rig.pipe->blit(
      rig.pipe, {.dst = {resolved, 0, all, templ.format}, .src = {copy, 0, all, templ.format}, .mask = PIPE_MASK_RGBA});
  const std::vector<vec4> pixels = rig.read(*resolved);
  EXPECT_TRUE(is_near(pixels[16 + 3], red));
  EXPECT_TRUE(is_near(pixels[16 + 4], {0.25f, 0.75f, 0, 0}));
  EXPECT_TRUE(is_near(pixels[16 + 5], {0, 1, 0, 0}));
}

// A scaled blit of 32-bit depth keeps every bit, which a float would round away.
TEST(scenes, a_scaled_blit_of_32_bit_depth_keeps_every_bit) {
  driver_rig rig(lanepipe_create_screen);
  const auto depth = [&](unsigned width, unsigned height) {
    return ref<pipe_resource>::adopt(
        rig.screen->resource_create(rig.screen, {.target = PIPE_TEXTURE_2D,
                                                 .format = PIPE_FORMAT_Z32_UNORM,
                                                 .width0 = width,
                                                 .height0 = uint16_t(height),
                                                 .depth0 = 1,
                                                 .array_size = 1,
                                                 .bind = PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW}));
  };
  const ref<pipe_resource> source = depth(2, 1), scaled = depth(4, 2);
  constexpr uint32_t words[] = {0xFFFFFFFE, 0x12345679};
  const pipe_box from = box_2d(0, 0, 2, 1), to = box_2d(0, 0, 4, 2);
  rig.pipe->texture_subdata(rig.pipe, source.get(), 0, PIPE_MAP_WRITE, from, words, sizeof words, sizeof words);
  rig.pipe->blit(rig.pipe, {.dst = {scaled, 0, to, PIPE_FORMAT_Z32_UNORM},
                            .src = {source, 0, from, PIPE_FORMAT_Z32_UNORM},
                            .mask = PIPE_MASK_Z,
                            .filter = PIPE_TEX_FILTER_NEAREST});
  const scoped_mapping mapping(*rig.pipe, *scaled, 0, PIPE_MAP_READ, to);
  ASSERT_TRUE(mapping);
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 4; ++x)
      EXPECT_EQ(load_unaligned<uint32_t>(mapping.data() + y * mapping.transfer().stride + x * sizeof(uint32_t)),
                words[x / 2])
          << x << ", " << y;
}

// The first word of each sample's texel at (x, y) of a layer, and the second where the texel has two.
std::array<uint32_t, 2> sample_words(driver_rig& rig, pipe_resource& texture, unsigned sample, unsigned x, unsigned y,
                                     unsigned layer = 0) {
  unsigned& mapped = lanepipe_context_of(rig.pipe).mapped_sample;
  mapped = sample;
  std::array<uint32_t, 2> words = {};
  if (const scoped_mapping from{*rig.pipe, texture, 0, PIPE_MAP_READ, box_3d(x, y, layer, 1, 1, 1)})
    std::memcpy(words.data(), from.data(), std::min<size_t>(sizeof words, format_block_bytes(texture.format)));
  mapped = 0;
  return words;
}

ref<pipe_resource> multisampled(driver_rig& rig, pipe_format format, uint32_t bind, unsigned layers = 1) {
  const pipe_resource templ = {.target = layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D,
                               .format = format,
                               .width0 = 4,
                               .height0 = 4,
                               .depth0 = 1,
                               .array_size = uint16_t(layers),
                               .nr_samples = 4,
                               .nr_storage_samples = 4,
                               .bind = bind};
  return ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
}

pipe_surface* surface_of(driver_rig& rig, pipe_resource& texture, unsigned first_layer, unsigned last_layer) {
  pipe_surface templ = {.format = texture.format};
  templ.u.tex = {0, uint16_t(first_layer), uint16_t(last_layer)};
  return rig.pipe->create_surface(rig.pipe, &texture, templ);
}

// Every sample of every layer of the surface is cleared; a clear of one aspect keeps the other.
TEST(clears, reach_every_sample_and_keep_what_they_do_not_clear) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;

  const ref<pipe_resource> depth_stencil = multisampled(rig, PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_BIND_DEPTH_STENCIL);
  pipe_surface* surface = surface_of(rig, *depth_stencil, 0, 0);
  pipe->clear_depth_stencil(pipe, surface, PIPE_CLEAR_DEPTHSTENCIL, 0.25, 7, 0, 0, 4, 4, false);
  pipe->clear_depth_stencil(pipe, surface, PIPE_CLEAR_STENCIL, 1.0, 9, 0, 0, 4, 4, false);
  pipe->surface_destroy(pipe, surface);
  constexpr uint32_t quarter_depth = 4194304;  // 0.25 of 2^24 - 1, rounded
  for (unsigned sample = 0; sample < 4; ++sample)
    EXPECT_EQ(sample_words(rig, *depth_stencil, sample, 3, 3)[0], quarter_depth | 9u << 24) << "sample " << sample;

  // Minus zero is stored as zero.
  const ref<pipe_resource> float_depth = multisampled(rig, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_BIND_DEPTH_STENCIL);
  surface = surface_of(rig, *float_depth, 0, 0);
  pipe->clear_depth_stencil(pipe, surface, PIPE_CLEAR_DEPTHSTENCIL, -0.0, 5, 0, 0, 4, 4, false);
  pipe->surface_destroy(pipe, surface);
  for (unsigned sample = 0; sample < 4; ++sample)
    EXPECT_EQ(sample_words(rig, *float_depth, sample, 1, 2), (std::array<uint32_t, 2>{0, 5})) << "sample " << sample;

  const ref<pipe_resource> layers = multisampled(rig, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET, 6);
  surface = surface_of(rig, *layers, 2, 4);
  pipe->clear_render_target(pipe, surface, {.f = {1, 0, 0, 1}}, 1, 1, 8, 8, false);
  pipe->surface_destroy(pipe, surface);
  for (unsigned layer = 0; layer < 6; ++layer)
    for (unsigned sample = 0; sample < 4; ++sample) {
      const bool is_cleared = layer >= 2 && layer <= 4;
      EXPECT_EQ(sample_words(rig, *layers, sample, 3, 3, layer)[0], is_cleared ? 0xff0000ffu : 0u)
          << "layer " << layer << ", sample " << sample;
      EXPECT_EQ(sample_words(rig, *layers, sample, 0, 3, layer)[0], 0u) << "layer " << layer << ", sample " << sample;
    }

  // A value of any size repeats over the range, and nothing beside it changes.
  const ref<pipe_resource> buffer = rig.buffer(32);
  const uint32_t value[3] = {0x11111111, 0x22222222, 0x33333333};
  pipe->clear_buffer(pipe, buffer.get(), 4, 24, value, sizeof value);
  const uint32_t byte = 0xab;
  pipe->clear_buffer(pipe, buffer.get(), 28, 3, &byte, 1);
  const uint32_t words[] = {0, 0x11111111, 0x22222222, 0x33333333, 0x11111111, 0x22222222, 0x33333333, 0xababab};
  for (unsigned index = 0; index < std::size(words); ++index)
    EXPECT_EQ(rig.word(*buffer, index), words[index]) << "word " << index;
}

// A clear alone in its scene, one followed by a draw in a tile, and one after drawing reach every byte of every
// sample and layer, over tiles and rows that the target cuts short; a clear of depth alone keeps the stencil.
TEST(clears, fill_each_kind_of_target_whether_drawn_over_or_not) {
  struct target_case {
    pipe_format format;
    unsigned samples, layers;
  };
  constexpr target_case cases[] = {
      {PIPE_FORMAT_R8_UNORM, 1, 3},           {PIPE_FORMAT_B5G6R5_UNORM, 4, 1},
      {PIPE_FORMAT_R8G8B8A8_UNORM, 1, 3},     {PIPE_FORMAT_R16G16B16A16_FLOAT, 4, 2},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, 1, 3}, {PIPE_FORMAT_Z16_UNORM, 1, 2},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, 4, 1},  {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, 3},
  };
  constexpr unsigned width = 131, height = 70;
  constexpr unsigned drawn_width = 8;  // a triangle in the corner of the first tile

  for (const auto& [format, samples, layers] : cases) {
    SCOPED_TRACE(format_short_name(format));
    driver_rig rig(lanepipe_create_screen);
    const bool is_depth = format_is_depth_or_stencil(format);
    const auto target = [&](pipe_format of) {
      return ref<pipe_resource>::adopt(rig.screen->resource_create(
          rig.screen, {.target = layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D,
                       .format = of,
                       .width0 = width,
                       .height0 = height,
                       .depth0 = 1,
                       .array_size = uint16_t(layers),
                       .nr_samples = uint8_t(samples),
                       .nr_storage_samples = uint8_t(samples),
                       .bind = format_is_depth_or_stencil(of) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET}));
    };
    const ref<pipe_resource> tested = target(format);
    const ref<pipe_resource> color = is_depth ? target(PIPE_FORMAT_R8G8B8A8_UNORM) : tested;
    pipe_surface* color_surface = surface_of(rig, *color, 0, layers - 1);
    pipe_surface* depth_surface = is_depth ? surface_of(rig, *tested, 0, layers - 1) : nullptr;
    rig.cso->bind_framebuffer({width, height, 1, 0, 1, 0, {ref(color_surface)}, ref(depth_surface)});
    rig.color = color;

    const uint32_t all = is_depth ? PIPE_CLEAR_DEPTHSTENCIL : PIPE_CLEAR_COLOR0;
    const auto packed = [&](const vec4& value) {
      if (!is_depth) return util_pack_color(format, {.f = {value[0], value[1], value[2], value[3]}});
      packed_texel texel = {};
      const uint64_t bits = util_pack_depth_stencil(format, value[0], uint8_t(value[1] * 255));
      std::memcpy(texel.bytes, &bits, format_block_bytes(format));
      return texel;
    };
    const auto clear = [&](uint32_t buffers, const vec4& value) {
      rig.pipe->clear(rig.pipe, buffers, nullptr, {.f = {value[0], value[1], value[2], value[3]}}, value[0],
                      unsigned(value[1] * 255));
    };
    const auto draw = [&] {
      constexpr vec4 green = {0, 1, 0, 1};
      rig.draw(VORL_PRIM_TRIANGLES,
               std::array<rig_vertex, 3>{
                   {{{0, 0, 0.5f, 1}, green}, {{drawn_width, 0, 0.5f, 1}, green}, {{0, drawn_width, 0.5f, 1}, green}}});
    };
    // Counts the texels that differ from `expected`, leaving out those that the triangle may have drawn.
    const auto differing = [&](const packed_texel& expected, bool skips_drawn) {
      const unsigned size = format_block_bytes(format);
      unsigned count = 0;
      unsigned& mapped = lanepipe_context_of(rig.pipe).mapped_sample;
      for (unsigned sample = 0; sample < samples; ++sample) {
        mapped = sample;
        const scoped_mapping from{*rig.pipe, *tested, 0, PIPE_MAP_READ, box_3d(0, 0, 0, width, height, layers)};
        for (unsigned layer = 0; layer < layers; ++layer)
          for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
              if (!(skips_drawn && !is_depth && layer == 0 && x < drawn_width && y < drawn_width))
                count += std::memcmp(from.data(y, layer) + x * size, expected.bytes, size) != 0;
      }
      mapped = 0;
      return count;
    };

    // Depth and stencil cleared apart are merged into one clear of the whole texel.
    constexpr vec4 first = {0.25f, 0.5f, 0.75f, 1}, second = {0.5f, 1, 0.25f, 0}, third = {1, 0.2f, 0.4f, 0.6f};
    for (const uint32_t buffers : is_depth&& format_has_stencil(format)
                                      ? std::vector<uint32_t>{PIPE_CLEAR_DEPTH, PIPE_CLEAR_STENCIL}
                                      : std::vector<uint32_t>{all})
      clear(buffers, first);
    EXPECT_EQ(differing(packed(first), false), 0u) << "a clear alone";

    clear(all, second);
    draw();
    EXPECT_EQ(differing(packed(second), true), 0u) << "a clear and a draw";

    draw();
    clear(all, third);
    EXPECT_EQ(differing(packed(third), false), 0u) << "a clear after a draw";

    if (is_depth && format_has_stencil(format)) {
      const uint64_t mask = util_depth_stencil_clear_mask(format, PIPE_CLEAR_DEPTH);
      packed_texel kept = packed(third);
      const packed_texel depth = packed(first);
      uint64_t bits = 0, depth_bits = 0;
      std::memcpy(&bits, kept.bytes, format_block_bytes(format));
      std::memcpy(&depth_bits, depth.bytes, format_block_bytes(format));
      bits = (bits & ~mask) | (depth_bits & mask);
      std::memcpy(kept.bytes, &bits, format_block_bytes(format));
      clear(PIPE_CLEAR_DEPTH, first);
      EXPECT_EQ(differing(kept, false), 0u) << "a clear of the depth alone";
    }
    rig.cso->bind_framebuffer({});
    rig.pipe->surface_destroy(rig.pipe, color_surface);
    if (depth_surface) rig.pipe->surface_destroy(rig.pipe, depth_surface);
  }
}

// A zero word with a condition of false skips drawing, blits that obey the condition and clears; one of true draws.
TEST(queries, a_condition_in_memory_gates_draws_blits_and_clears) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  const ref<pipe_resource> word = rig.buffer(4);
  const uint32_t zero = 0;
  pipe->buffer_subdata(pipe, word.get(), PIPE_MAP_WRITE, 0, sizeof zero, &zero);
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 16, 16);
  const std::vector<vec4> blue(16 * 16, vec4{0, 0, 1, 1});
  rig.write(*source, blue.data());
  const pipe_box all = util_level_box(*rig.color, 0);
  const pipe_blit_info blit = {.dst = {rig.color, 0, all, rig.color->format},
                               .src = {source, 0, all, source->format},
                               .mask = PIPE_MASK_RGBA,
                               .render_condition_enable = true};
  pipe_surface* surface = surface_of(rig, *rig.color, 0, 0);
  for (const bool condition : {false, true}) {
    SCOPED_TRACE(condition);
    pipe->render_condition_mem(pipe, nullptr, 0, false);
    rig.fill({0, 0, 0, 0});
    pipe->render_condition_mem(pipe, word.get(), 0, condition);
    rig.fill({1, 0, 0, 1});
    EXPECT_TRUE(is_near(rig.pixel(2, 2), condition ? vec4{1, 0, 0, 1} : vec4{0, 0, 0, 0}));
    pipe->blit(pipe, blit);
    EXPECT_TRUE(is_near(rig.pixel(2, 2), condition ? vec4{0, 0, 1, 1} : vec4{0, 0, 0, 0}));
    pipe->clear_render_target(pipe, surface, {.f = {0, 1, 0, 1}}, 0, 0, 16, 16, true);
    EXPECT_TRUE(is_near(rig.pixel(2, 2), condition ? vec4{0, 1, 0, 1} : vec4{0, 0, 0, 0}));
  }
  pipe->render_condition_mem(pipe, nullptr, 0, false);
  pipe->surface_destroy(pipe, surface);
}

// A context that never drew hands out a fence that has signalled; a map that may not wait for drawing in flight
// fails, and one that need not synchronise goes ahead.
TEST(scenes, fences_and_maps_that_may_not_wait) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  rig.pixel(0, 0);  // waits for the rig's clears
  pipe_context* idle = rig.screen->context_create(rig.screen, nullptr, 0);
  pipe_fence fence(rig.screen);
  idle->flush(idle, fence.receive(), 0);
  ASSERT_TRUE(fence);
  EXPECT_TRUE(rig.screen->fence_finish(rig.screen, idle, fence.get(), 0));
  fence.reset();
  idle->destroy(idle);

  rig.fill({1, 0, 0, 1});  // left in the scene, unflushed
  const pipe_box corner = box_2d(0, 0, 1, 1);
  EXPECT_FALSE(scoped_mapping(*pipe, *rig.color, 0, PIPE_MAP_READ | PIPE_MAP_DONTBLOCK, corner));
  EXPECT_TRUE(scoped_mapping(*pipe, *rig.color, 0, PIPE_MAP_READ | PIPE_MAP_UNSYNCHRONIZED, corner));
  EXPECT_TRUE(is_near(rig.pixel(0, 0), {1, 0, 0, 1}));
}

// A fence made from a sync file signals when the file becomes readable, and a wait with a limit gives up before; only
// native sync files make fences. A pipe stands in for the file.
TEST(scenes, a_sync_file_fence_signals_when_its_file_does) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  pipe_screen* screen = rig.screen;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const unique_fd reader(ends[0]), writer(ends[1]);
  pipe_fence other(screen);
  pipe->create_fence_fd(pipe, other.receive(), reader.get(), PIPE_FD_TYPE_SYNCOBJ);
  EXPECT_FALSE(other);

  pipe_fence fence(screen);
  pipe->create_fence_fd(pipe, fence.receive(), reader.get(), PIPE_FD_TYPE_NATIVE_SYNC);
  ASSERT_TRUE(fence);
  constexpr uint64_t millisecond = 1'000'000;
  EXPECT_FALSE(screen->fence_finish(screen, pipe, fence.get(), 0));
  EXPECT_FALSE(screen->fence_finish(screen, pipe, fence.get(), millisecond));
  ASSERT_EQ(write(writer.get(), "x", 1), 1);
  EXPECT_TRUE(screen->fence_finish(screen, pipe, fence.get(), 0));
  EXPECT_TRUE(screen->fence_finish(screen, pipe, fence.get(), PIPE_TIMEOUT_INFINITE));
  pipe->fence_server_sync(pipe, fence.get());

  // The fence holds a descriptor of its own, and hands out copies of it.
  const unique_fd exported(screen->fence_get_fd(screen, fence.get()));
  ASSERT_TRUE(exported);
  EXPECT_NE(exported.get(), reader.get());
  char byte;
  EXPECT_EQ(read(exported.get(), &byte, 1), 1);
}

// Each workgroup adds 1 to word x + 7 y + 77 z of buffer 0, for its identity (x, y, z).
constexpr char counting_groups[] = R"(COMP
PROPERTY CS_FIXED_BLOCK_WIDTH 1
PROPERTY CS_FIXED_BLOCK_HEIGHT 1
PROPERTY CS_FIXED_BLOCK_DEPTH 1
DCL SV[0], BLOCK_ID
DCL BUFFER[0]
DCL TEMP[0..1]
IMM[0] UINT32 {4, 28, 308, 1}
UMUL TEMP[0].x, SV[0].xxxx, IMM[0].xxxx
UMAD TEMP[0].x, SV[0].yyyy, IMM[0].yyyy, TEMP[0].xxxx
UMAD TEMP[0].x, SV[0].zzzz, IMM[0].zzzz, TEMP[0].xxxx
LOAD TEMP[1].x, BUFFER[0], TEMP[0].xxxx
UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].wwww
STORE BUFFER[0].x, TEMP[0].xxxx, TEMP[1].xxxx
END
)";

// Calls `launch(rig, counts)` with and without worker threads, where that shader is bound with `words` words.
void with_counting_groups(unsigned words, auto launch) {
  for (const char* threads : {"0", "8"}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", threads);
    driver_rig rig(lanepipe_create_screen);
    pipe_context* pipe = rig.pipe;
    const compute_handle shader = rig.create_compute_shader(counting_groups);
    ASSERT_TRUE(shader);
    const ref<pipe_resource> counts = rig.buffer(4 * words);
    pipe->bind_compute_state(pipe, shader);
    pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, std::array{pipe_shader_buffer{counts, 0, 4 * words}}, 0, 1);
    launch(rig, *counts);
    pipe->delete_compute_state(pipe, shader);
  }
}

// Each group adds one to its own word. The second grid hangs over the end of its buffer.
TEST(compute, every_group_of_an_indirect_grid_runs_once) {
  constexpr uint32_t grid[] = {7, 11, 13}, groups = 7 * 11 * 13;
  with_counting_groups(groups, [&](driver_rig& rig, pipe_resource& counts) {
    pipe_context* pipe = rig.pipe;
    const ref<pipe_resource> indirect = rig.buffer(sizeof grid);
    pipe->buffer_subdata(pipe, indirect.get(), 0, 0, sizeof grid, grid);
    pipe->launch_grid(pipe, {.block = {1, 1, 1}, .indirect = indirect});
    pipe->launch_grid(pipe, {.block = {1, 1, 1}, .indirect = indirect, .indirect_offset = 4});
    for (unsigned group = 0; group < groups; ++group) ASSERT_EQ(rig.word(counts, group), 1) << group;
  });
}

// A grid from a first workgroup runs the groups of that box, and only they count; an empty grid runs and counts none.
TEST(compute, a_grid_from_a_first_group_runs_the_groups_of_its_box) {
  constexpr unsigned words = 7 * 11 * 13;
  with_counting_groups(words, [&](driver_rig& rig, pipe_resource& counts) {
    pipe_context* pipe = rig.pipe;
    query_object* query =
        pipe->create_query(pipe, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, PIPE_STAT_QUERY_CS_INVOCATIONS);
    pipe->begin_query(pipe, query);
    pipe->launch_grid(pipe, {.block = {1, 1, 1}, .grid = {3, 2, 2}, .grid_base = {10, 0, 5}});
    pipe->launch_grid(pipe, {.block = {1, 1, 1}, .grid = {3, 0, 2}});
    pipe->end_query(pipe, query);
    query_result result{};
    ASSERT_TRUE(pipe->get_query_result(pipe, query, true, &result));
    pipe->destroy_query(pipe, query);
    EXPECT_EQ(result.u64, 3u * 2 * 2);
    std::vector<uint32_t> expected(words);
    for (unsigned z = 5; z < 7; ++z)
      for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 10; x < 13; ++x) ++expected[x + 7 * y + 77 * z];
    for (unsigned word = 0; word < words; ++word) ASSERT_EQ(rig.word(counts, word), expected[word]) << word;
  });
}

TEST(queries, results_gate_rendering_and_saturate_in_buffers) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  query_object *nothing = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_PREDICATE, 0),
               *statistics = pipe->create_query(pipe, PIPE_QUERY_PIPELINE_STATISTICS, 0),
               *stamp = pipe->create_query(pipe, PIPE_QUERY_TIMESTAMP, 0);
  pipe->begin_query(pipe, statistics);
  rig.fill({1, 0, 0, 0});
  pipe->begin_query(pipe, nothing);
  pipe->end_query(pipe, nothing);
  pipe->render_condition(pipe, nothing, false, PIPE_RENDER_COND_WAIT);
  rig.fill({0, 1, 0, 0});
  pipe->end_query(pipe, statistics);
  const uint64_t before = rig.screen->get_timestamp(rig.screen);
  pipe->end_query(pipe, stamp);
  EXPECT_TRUE(is_near(rig.pixel(0, 0), {1, 0, 0, 0}));

  query_result result;
  ASSERT_TRUE(pipe->get_query_result(pipe, statistics, true, &result));
  EXPECT_EQ(result.pipeline_statistics.ia_vertices, 4);
  EXPECT_EQ(result.pipeline_statistics.c_primitives, 2);
  EXPECT_GE(result.pipeline_statistics.ps_invocations, 16 * 16);
  ASSERT_TRUE(pipe->get_query_result(pipe, stamp, true, &result));
  EXPECT_GE(result.u64, before);

  const ref<pipe_resource> buffer = rig.buffer(8);
  pipe->get_query_result_resource(pipe, stamp, PIPE_QUERY_WAIT, PIPE_QUERY_TYPE_I32, 0, buffer.get(), 0);
  pipe->get_query_result_resource(pipe, stamp, 0, PIPE_QUERY_TYPE_U32, -1, buffer.get(), 4);
  EXPECT_EQ(rig.word(*buffer, 0), INT32_MAX);
  EXPECT_EQ(rig.word(*buffer, 1), 1);
  for (query_object* query : {nothing, statistics, stamp}) pipe->destroy_query(pipe, query);
}

// With LP_NO_RAST no tile is visited, and yet every scene ends. The switch is read once, so a fresh process is needed.
TEST(scenes, without_rasterisation_scenes_end_and_draw_nothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scoped_environment environment;
        environment.set("LP_NO_RAST", "true");
        driver_rig rig(lanepipe_create_screen);
        rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {0, 0, 1, 1}}, 1, 0);
        rig.fill({1, 0, 0, 1});
        pipe_fence fence(rig.screen);
        rig.pipe->flush(rig.pipe, fence.receive(), 0);
        const bool has_ended = rig.screen->fence_finish(rig.screen, nullptr, fence.get(), PIPE_TIMEOUT_INFINITE);
        std::_Exit(has_ended && is_near(rig.pixel(5, 5), {}) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Two of the switches that take work away: no_depth draws as if no depth buffer were bound, and texmem samples every
// texture from a small image of zeros.
TEST(scenes, switches_leave_out_depth_and_texture_memory) {
  for (const char* perf : {"", "no_depth", "texmem"}) {
    SCOPED_TRACE(perf);
    scoped_environment environment;
    environment.set("LP_PERF", perf);
    driver_rig rig(lanepipe_create_screen);
    rig.tests = {.depth_enabled = true, .depth_func = PIPE_FUNC_NEVER};
    rig.fill({1, 0, 0, 1});
    EXPECT_TRUE(is_near(rig.pixel(3, 3), std::string_view(perf) == "no_depth" ? vec4{1, 0, 0, 1} : vec4{}));

    const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32);
    pipe_sampler_view view = {};
    view.format = texture->format;
    view.target = PIPE_TEXTURE_2D;
    view.texture = texture;
    const brelvm_jit_texture record = lp_jit_texture_from_view(&view);
    const bool is_stand_in = std::string_view(perf) == "texmem";
    EXPECT_EQ(record.base == lanepipe_resource_of(texture.get()).data, !is_stand_in);
    EXPECT_EQ(std::to_array<unsigned>({record.width, record.height}),
              is_stand_in ? std::to_array<unsigned>({8, 8}) : std::to_array<unsigned>({64, 32}));
  }
  lp_read_debug_options();  // the switches of the environment as it was, for the tests that make no screen
}

// A result that is not waited for sends its scene to the workers, so that it becomes ready without anything else being
// asked of the context; until then a buffer is told only that it is not ready.
TEST(queries, a_result_not_waited_for_hands_its_scene_on) {
  for (const char* threads : {"0", "4"}) {
    SCOPED_TRACE(threads);
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", threads);
    driver_rig rig(lanepipe_create_screen);
    pipe_context* pipe = rig.pipe;
    rig.pixel(0, 0);  // waits for the rig's clears
    query_object* query = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
    const ref<pipe_resource> buffer = rig.buffer(8);
    pipe->get_query_result_resource(pipe, query, 0, PIPE_QUERY_TYPE_U32, -1, buffer.get(), 0);
    EXPECT_EQ(rig.word(*buffer, 0), 1u);  // a query never begun has nothing to wait for

    pipe->begin_query(pipe, query);
    rig.fill({1, 0, 0, 1});
    pipe->end_query(pipe, query);
    ASSERT_TRUE(lanepipe_context_of(pipe).scenes.is_open());
    query_result result{};
    bool is_ready = pipe->get_query_result(pipe, query, false, &result);
    EXPECT_FALSE(lanepipe_context_of(pipe).scenes.is_open());
    for (int tries = 0; !is_ready && tries < 10000; ++tries) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      is_ready = pipe->get_query_result(pipe, query, false, &result);
    }
    ASSERT_TRUE(is_ready);
    EXPECT_EQ(result.u64, rig.color->width0 * rig.color->height0);
    pipe->get_query_result_resource(pipe, query, 0, PIPE_QUERY_TYPE_U32, 0, buffer.get(), 4);
    EXPECT_EQ(rig.word(*buffer, 1), rig.color->width0 * rig.color->height0);
    pipe->destroy_query(pipe, query);
  }
}

// A scene without tiles still ends, and a timestamp ended in it is the time at which that happened.
TEST(queries, a_timestamp_in_a_scene_without_tiles_is_taken_when_it_ends) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  query_object* stamp = pipe->create_query(pipe, PIPE_QUERY_TIMESTAMP, 0);
  rig.cso->bind_framebuffer({.layers = 1, .samples = 1});
  pipe->begin_query(pipe, stamp);
  const uint64_t before = rig.screen->get_timestamp(rig.screen);
  rig.fill({1, 0, 0, 1});
  pipe->end_query(pipe, stamp);
  query_result result{};
  ASSERT_TRUE(pipe->get_query_result(pipe, stamp, true, &result));
  EXPECT_GE(result.u64, before);
  EXPECT_LE(result.u64, rig.screen->get_timestamp(rig.screen));
  pipe->destroy_query(pipe, stamp);
}

// A buffer receives only values: of a query that has none, 0 and a report.
TEST(queries, a_query_without_a_value_writes_zero_into_a_buffer) {
  driver_rig rig(lanepipe_create_screen);
  pipe_context* pipe = rig.pipe;
  const ref<pipe_resource> buffer = rig.buffer(16);
  const uint32_t ones[4] = {~0u, ~0u, ~0u, ~0u};
  pipe->buffer_subdata(pipe, buffer.get(), PIPE_MAP_WRITE, 0, sizeof ones, ones);
  for (const pipe_query_type type : {PIPE_QUERY_GPU_FINISHED, PIPE_QUERY_TIMESTAMP_DISJOINT}) {
    SCOPED_TRACE(type);
    query_object* query = pipe->create_query(pipe, type, 0);
    pipe->begin_query(pipe, query);
    rig.fill({1, 0, 0, 0});
    pipe->end_query(pipe, query);
    testing::internal::CaptureStderr();
    pipe->get_query_result_resource(pipe, query, PIPE_QUERY_WAIT, PIPE_QUERY_TYPE_U32, 0, buffer.get(), 0);
    pipe->get_query_result_resource(pipe, query, 0, PIPE_QUERY_TYPE_U32, -1, buffer.get(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown query type " + std::to_string(type) + "\n");
    EXPECT_EQ(rig.word(*buffer, 0), 0u);
    EXPECT_EQ(rig.word(*buffer, 1), 1u);
    pipe->destroy_query(pipe, query);
  }
  query_result result{};
  query_object* finished = pipe->create_query(pipe, PIPE_QUERY_GPU_FINISHED, 0);
  pipe->end_query(pipe, finished);
  ASSERT_TRUE(pipe->get_query_result(pipe, finished, true, &result));
  EXPECT_TRUE(result.b);
  pipe->destroy_query(pipe, finished);
}

}  // namespace
}  // namespace brelind
