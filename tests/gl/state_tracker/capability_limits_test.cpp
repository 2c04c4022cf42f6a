// The limits and extensions that a driver's capabilities give, asked of a screen that answers from tables.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <map>

#include "gl/state_tracker/extensions.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using enum gl_extension;

// Formats are supported when `formats` says so; every binding asked for is passed along.
using format_answer = std::function<bool(pipe_format format, unsigned samples, unsigned bind)>;

// A driver's screen whose answers come from fields that a test can edit. The constructor fills in
// a modest baseline, the callbacks look up the tables at the moment they are asked, and `choose`
// runs the state tracker's two initialisers against them. A test changes an entry and chooses
// again to see what that entry alone decides.
struct table_screen : pipe_screen {
  table_screen() {
    caps.max_texture_2d_size = 8192;
    caps.max_render_targets = 8;
    caps.max_constant_buffer_size = 65536;
    caps.glsl_feature_level = caps.glsl_feature_level_compatibility = 330;
    caps.point_size = PIPE_POINT_SIZE_RASTERIZER;
    caps.alpha_test = true;
    // Every stage starts out equal, so a test that sets one stage can compare it with the rest.
    // The 65536 bytes of constants are 16384 components of four bytes.
    for (gl_shader_stage stage : gl_shader_stages) {
      stage_caps[stage][PIPE_SHADER_CAP_MAX_INSTRUCTIONS] = 16384;
      stage_caps[stage][PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE] = 65536;
      stage_caps[stage][PIPE_SHADER_CAP_MAX_CONST_BUFFERS] = 16;
      stage_caps[stage][PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS] = 16;
      stage_caps[stage][PIPE_SHADER_CAP_MAX_INPUTS] = 16;
      stage_caps[stage][PIPE_SHADER_CAP_INTEGERS] = 1;
      stage_caps[stage][PIPE_SHADER_CAP_INDIRECT_CONST_ADDR] = 1;
    }
    // The callbacks capture nothing and reach the tables through the screen they are handed. The
    // downcast holds only because they are installed on a `table_screen` and nowhere else here.
    get_shader_param = [](pipe_screen* screen, gl_shader_stage stage, pipe_shader_cap cap) {
      const auto& caps = static_cast<table_screen*>(screen)->stage_caps[stage];
      const auto found = caps.find(cap);
      // A capability that no test has entered reads as 0, so whatever depends on it stays off
      // until a test sets it.
      return found == caps.end() ? 0 : found->second;
    };
    // The target and the second count are dropped, so `formats` can't tell a 2D texture from a 3D
    // one.
    is_format_supported = [](pipe_screen* screen, pipe_format format, pipe_texture_target, unsigned samples, unsigned,
                             unsigned bind) {
      return static_cast<table_screen*>(screen)->formats(format, samples, bind);
    };
    get_compute_param = [](pipe_screen* screen, pipe_shader_ir, pipe_compute_cap cap, void* data) {
      // Indexing the map adds three zeros for a capability that was never set, so it answers 0
      // instead of failing. All three values are copied even where a capability has just one, so
      // `data` needs room for 24 bytes, the size returned.
      const auto& values = static_cast<table_screen*>(screen)->compute_caps[cap];
      std::copy(values.begin(), values.end(), static_cast<uint64_t*>(data));
      return int(sizeof(values));
    };
  }

  void set_stage(gl_shader_stage stage, pipe_shader_cap cap, int value) { stage_caps[stage][cap] = value; }

  // Overwrites the entry in each stage, including one that `set_stage` gave before; a stage that
  // should differ must be set afterwards.
  void set_all_stages(pipe_shader_cap cap, int value) {
    for (gl_shader_stage stage : gl_shader_stages) set_stage(stage, cap, value);
  }

  struct result {
    context_constants constants;
    context_extensions extensions;
  };

  // Limits go first, because the extensions are chosen with the constants and extensions that the
  // limits have already filled in. Each call starts from a new result, so nothing carries over
  // from an earlier choice. The default API is compatibility, for which
  // `glsl_feature_level_compatibility` is the level that counts.
  result choose(gl_api api = gl_api::compat, const frontend_options& options = {}) {
    result chosen;
    st_init_limits(*this, chosen.constants, chosen.extensions, api);
    st_init_extensions(*this, chosen.constants, chosen.extensions, options, api);
    return chosen;
  }

  // Indexed by stage, then by capability; `get_shader_param` reads a missing key as 0.
  std::array<std::map<pipe_shader_cap, int>, VORL_SHADER_STAGES> stage_caps;
  std::map<pipe_compute_cap, std::array<uint64_t, 3>> compute_caps;
  // By default every format works for every binding, but only single-sampled: counts of 0 and 1
  // pass, 2 and up fail. Tests about formats or multisampling replace this.
  format_answer formats = [](pipe_format, unsigned samples, unsigned) { return samples <= 1; };
};

// A driver's numbers are held to a range, not passed on: 32768 texels come down to 16384, 0 render
// targets go up to 1 draw buffer, and 16 come down to 8.
TEST(capability_limits, are_clamped_to_what_the_context_keeps) {
  table_screen screen;
  screen.caps.max_texture_2d_size = 32768;
  screen.caps.max_render_targets = 0;
  EXPECT_EQ(screen.choose().constants.max_texture_size, 16384u);
  EXPECT_EQ(screen.choose().constants.max_viewport_width, 16384u);
  EXPECT_EQ(screen.choose().constants.max_draw_buffers, 1u);
  screen.caps.max_render_targets = 16;
  EXPECT_EQ(screen.choose().constants.max_draw_buffers, 8u);
  EXPECT_EQ(screen.choose().constants.max_color_attachments, 8u);
}

TEST(capability_limits, reserve_uniform_components_for_what_variants_add) {
  table_screen screen;
  // Chooses afresh at each call, so a capability changed between two calls shows in the second.
  const auto fragment_components = [&] {
    return screen.choose().constants.stage[VORL_SHADER_FRAGMENT].max_uniform_components;
  };
  EXPECT_EQ(fragment_components(), 16384u);
  // A driver without an alpha test costs the fragment stage one vec4 of its constants: 16384 - 4 =
  // 16380.
  screen.caps.alpha_test = false;
  EXPECT_EQ(fragment_components(), 16380u);

  // Without user clip planes or a rasteriser point size, the vertex stage gives up eight planes and a size.
  screen.set_all_stages(PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE, 4096);
  // The 4096 bytes are 1024 components. Eight planes of four take 32 and the point size takes a
  // whole vec4, 36 in all, which leaves 988 components or 247 parameters. Tessellation control
  // gives up nothing.
  screen.caps.max_clip_distances = 0;
  screen.caps.point_size = PIPE_POINT_SIZE_SHADER_ALWAYS;
  const context_constants constants = screen.choose().constants;
  EXPECT_EQ(constants.stage[VORL_SHADER_VERTEX].max_uniform_components, 1024u - 36);
  EXPECT_EQ(constants.stage[VORL_SHADER_TESS_CTRL].max_uniform_components, 1024u);
  EXPECT_EQ(constants.stage[VORL_SHADER_VERTEX].max_parameters, (1024u - 36) / 4);
}

// The fragment stage has no hardware counters, so its 16 storage buffers are split into 8 for
// blocks and 8 for atomic counters. The vertex stage has 2 counter buffers of its own and keeps
// all 16 for blocks.
TEST(capability_limits, share_storage_buffers_with_atomic_counters_without_hardware_counters) {
  table_screen screen;
  screen.set_stage(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS, 16);
  screen.set_stage(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS, 16);
  screen.set_stage(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTERS, 32);
  screen.set_stage(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTER_BUFFERS, 2);
  const auto chosen = screen.choose();
  const stage_limits& fragment = chosen.constants.stage[VORL_SHADER_FRAGMENT];
  EXPECT_EQ(fragment.max_shader_storage_blocks, 8u);
  EXPECT_EQ(fragment.max_atomic_buffers, 8u);
  EXPECT_EQ(fragment.max_atomic_counters, 4096u);
  const stage_limits& vertex = chosen.constants.stage[VORL_SHADER_VERTEX];
  EXPECT_EQ(vertex.max_shader_storage_blocks, 16u);
  EXPECT_EQ(vertex.max_atomic_buffers, 2u);
  EXPECT_EQ(vertex.max_atomic_counters, 32u);
  EXPECT_TRUE(chosen.extensions[ARB_shader_atomic_counters]);
}

// The driver's count includes the buffer of the default block, so 16 leave 15 for named blocks.
TEST(capability_limits, count_uniform_blocks_beside_the_default_block) {
  table_screen screen;
  EXPECT_TRUE(screen.choose().extensions[ARB_uniform_buffer_object]);
  EXPECT_EQ(screen.choose().constants.stage[VORL_SHADER_VERTEX].max_uniform_blocks, 15u);
  // One stage left without a named block is enough to withdraw the extension, though the other
  // stages still have 15.
  screen.set_stage(VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_CONST_BUFFERS, 1);
  const auto chosen = screen.choose();
  EXPECT_EQ(chosen.constants.stage[VORL_SHADER_GEOMETRY].max_uniform_blocks, 0u);
  EXPECT_FALSE(chosen.extensions[ARB_uniform_buffer_object]);
  // A count of 0 must also give 0: taking one from it unsigned would wrap round to a huge limit.
  screen.set_stage(VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_CONST_BUFFERS, 0);
  EXPECT_EQ(screen.choose().constants.stage[VORL_SHADER_GEOMETRY].max_uniform_blocks, 0u);
}

// The driver's mask has one bit per stage enumerator, while GL has its own order, with fragment at
// 0x2 and tessellation control at 0x8. Each bit therefore has to be translated; copying the mask
// would name the wrong stages.
TEST(capability_limits, move_subgroup_stages_to_the_gl_stage_bits) {
  table_screen screen;
  screen.caps.shader_subgroup_supported_stages = 1u << VORL_SHADER_TESS_CTRL | 1u << VORL_SHADER_FRAGMENT;
  EXPECT_EQ(screen.choose().constants.subgroup_supported_stages,
            GLbitfield{GL_TESS_CONTROL_SHADER_BIT | GL_FRAGMENT_SHADER_BIT});
}

TEST(capability_extensions, follow_the_formats_each_needs) {
  table_screen screen;
  // `bind` is a mask, so the render target bit is tested first: with it only R8 passes, without it
  // only the two four-channel formats do. That leaves the two-channel half of ARB_texture_rg
  // missing.
  screen.formats = [](pipe_format format, unsigned samples, unsigned bind) {
    if (samples > 1) return false;
    if (bind & PIPE_BIND_RENDER_TARGET) return format == PIPE_FORMAT_R8_UNORM;
    return format == PIPE_FORMAT_B8G8R8A8_SRGB || format == PIPE_FORMAT_R8G8B8A8_UNORM;
  };
  auto chosen = screen.choose();
  EXPECT_FALSE(chosen.extensions[ARB_texture_rg]);   // both formats are needed
  EXPECT_TRUE(chosen.extensions[EXT_texture_sRGB]);  // one of the four is enough
  EXPECT_TRUE(chosen.extensions[EXT_texture_sRGB_decode]);
  EXPECT_FALSE(chosen.extensions[EXT_texture_compression_s3tc]);

  // The table still refuses every S3TC format; only the option changes. The sRGB variant stays off
  // because the one sRGB format here is in BGRA order.
  frontend_options fallback;
  fallback.allow_compressed_fallback = true;
  chosen = screen.choose(gl_api::compat, fallback);
  EXPECT_TRUE(chosen.extensions[EXT_texture_compression_s3tc]);
  EXPECT_FALSE(chosen.extensions[EXT_texture_compression_s3tc_srgb]);  // needs R8G8B8A8_SRGB
}

TEST(capability_extensions, search_sample_counts_from_the_top) {
  struct sample_case {
    unsigned most_color_samples;
    unsigned expected;
  };
  // `most` is the highest count the screen takes. With 4, a search from the top is refused at 8
  // and stops at 4; with 0, no multisampled count passes.
  for (const auto& [most, expected] : {sample_case{8, 8}, sample_case{4, 4}, sample_case{0, 0}}) {
    SCOPED_TRACE(most);
    table_screen screen;
    screen.formats = [most](pipe_format format, unsigned samples, unsigned) {
      return samples <= 1 || (samples <= most && (samples == 4 || samples == 8) && format != PIPE_FORMAT_NONE);
    };
    const auto chosen = screen.choose();
    const unsigned found = expected ? expected : 1;  // single-sampled formats stand below every search
    EXPECT_EQ(chosen.constants.max_samples, found);
    EXPECT_EQ(chosen.constants.max_color_texture_samples, found);
    EXPECT_EQ(chosen.constants.max_depth_texture_samples, found);
    EXPECT_EQ(chosen.constants.max_integer_samples, found);
    EXPECT_EQ(chosen.extensions[EXT_framebuffer_multisample], expected > 1);
  }

  table_screen screen;
  // Not even single-sampled formats are supported here, so the counts fall to 0 and not to the 1
  // found above.
  screen.formats = [](pipe_format, unsigned, unsigned) { return false; };
  const auto chosen = screen.choose();
  EXPECT_EQ(chosen.constants.max_samples, 0u);
  EXPECT_EQ(chosen.constants.max_color_texture_samples, 0u);
  EXPECT_EQ(chosen.constants.max_depth_texture_samples, 0u);
  EXPECT_EQ(chosen.constants.max_integer_samples, 0u);
}

// GL_MAX_INTEGER_SAMPLES bounds integer multisample buffers, which are rendered to as well as sampled: a device that
// samples more integer samples than it renders gives the count that it renders.
TEST(capability_extensions, integer_samples_are_those_that_render) {
  // Every power of two up to 8 works, except that the integer format stops at 4 when it is to be
  // rendered to. The colour count reaches 8 while the integer count must stop at 4.
  table_screen screen;
  screen.formats = [](pipe_format format, unsigned samples, unsigned bind) {
    const bool integer = format == PIPE_FORMAT_R8G8B8A8_SINT;
    return samples <= 1 ||
           (std::has_single_bit(samples) && samples <= (integer && bind & PIPE_BIND_RENDER_TARGET ? 4u : 8u));
  };
  const auto chosen = screen.choose();
  EXPECT_EQ(chosen.constants.max_color_texture_samples, 8u);
  EXPECT_EQ(chosen.constants.max_integer_samples, 4u);
}

TEST(capability_extensions, follow_the_shading_language_level) {
  table_screen screen;
  // Only the compatibility level is lowered and the other stays at 330, so the missing
  // EXT_gpu_shader4 shows which of the two this API goes by.
  screen.caps.glsl_feature_level_compatibility = 130;
  auto chosen = screen.choose();
  EXPECT_TRUE(chosen.extensions[ARB_shading_language_packing]);
  EXPECT_TRUE(chosen.extensions[VORL_shader_integer_functions]);
  EXPECT_FALSE(chosen.extensions[EXT_gpu_shader4]);
  EXPECT_TRUE(chosen.constants.native_integers);

  screen.caps.glsl_feature_level_compatibility = 400;
  screen.caps.sample_shading = true;
  EXPECT_TRUE(screen.choose().extensions[ARB_gpu_shader5]);
  EXPECT_TRUE(screen.choose().extensions[OES_sample_shading]);
  // The screen is unchanged from the choice before. Turning off ARB_gpu_shader5 by option takes
  // OES_sample_shading with it, so the option has to apply before the extensions that build on it
  // are decided.
  frontend_options no_gpu_shader5;
  no_gpu_shader5.disable_arb_gpu_shader5 = true;
  chosen = screen.choose(gl_api::compat, no_gpu_shader5);
  EXPECT_FALSE(chosen.extensions[ARB_gpu_shader5]);
  EXPECT_FALSE(chosen.extensions[OES_sample_shading]);
  EXPECT_FALSE(chosen.extensions[ARB_ES3_1_compatibility]);
}

// A count of 1 reads as a yes and gives all eight planes; a larger count such as 6 is taken as the
// number itself.
TEST(capability_extensions, give_eight_clip_planes_for_a_count_of_one) {
  table_screen screen;
  screen.caps.max_clip_distances = 1;
  EXPECT_EQ(screen.choose().constants.max_clip_planes, 8u);
  screen.caps.max_clip_distances = 6;
  EXPECT_EQ(screen.choose().constants.max_clip_planes, 6u);
}

TEST(capability_extensions, offer_viewport_arrays_from_sixteen_viewports) {
  struct viewport_case {
    unsigned viewports, glsl_level;
    bool array;
    float bound;
  };
  // Fifteen viewports are one too few at any level tried. With sixteen, level 330 gives bounds of
  // -16384 to 16383, and level 450 gives -32768 to 32767.
  for (const auto& [viewports, level, array, bound] :
       {viewport_case{15, 450, false, 0}, viewport_case{16, 330, true, 16384}, viewport_case{16, 450, true, 32768}}) {
    SCOPED_TRACE(testing::Message() << viewports << " viewports at GLSL " << level);
    table_screen screen;
    screen.caps.max_viewports = viewports;
    screen.caps.glsl_feature_level = screen.caps.glsl_feature_level_compatibility = level;
    const auto chosen = screen.choose(gl_api::core);
    EXPECT_EQ(chosen.extensions[ARB_viewport_array], array);
    EXPECT_EQ(chosen.constants.viewport_bounds_min, -bound);
    // Without the extension both bounds stay 0, so the one subtracted for the upper bound must not
    // apply. The lower one compares against -0.0f, which equals 0.
    EXPECT_EQ(chosen.constants.viewport_bounds_max, array ? bound - 1 : 0);
  }
}

// The EXT name follows the capability alone, whereas the ARB name also needs a maximum of 16, so 8
// gives one without the other.
TEST(capability_extensions, need_sixteen_fold_anisotropy_for_the_arb_name) {
  table_screen screen;
  screen.caps.texture_filter_anisotropic = true;
  screen.caps.max_texture_anisotropy = 8;
  EXPECT_TRUE(screen.choose().extensions[EXT_texture_filter_anisotropic]);
  EXPECT_FALSE(screen.choose().extensions[ARB_texture_filter_anisotropic]);
  screen.caps.max_texture_anisotropy = 16;
  EXPECT_TRUE(screen.choose().extensions[ARB_texture_filter_anisotropic]);
}

TEST(capability_extensions, need_1024_compute_invocations_and_clamp_the_grid) {
  table_screen screen;
  screen.caps.compute = true;
  screen.caps.image_store_formatted = true;
  screen.set_all_stages(PIPE_SHADER_CAP_MAX_SHADER_BUFFERS, 16);
  screen.set_all_stages(PIPE_SHADER_CAP_MAX_SHADER_IMAGES, 8);
  // The first axis is 2^32, which would become 0 if narrowed to 32 bits before clamping. It has to
  // be clamped as a 64-bit value, and the other two axes pass unchanged.
  screen.compute_caps[PIPE_COMPUTE_CAP_MAX_GRID_SIZE] = {uint64_t{1} << 32, 65535, 1};
  screen.compute_caps[PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE] = {1024, 1024, 64};
  // The two values left out are zero; 512 invocations are half of what the extension needs.
  screen.compute_caps[PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK] = {512};
  auto chosen = screen.choose();
  EXPECT_FALSE(chosen.extensions[ARB_compute_shader]);
  EXPECT_EQ(chosen.constants.max_compute_work_group_count, (std::array<unsigned, 3>{2147483646, 65535, 1}));

  screen.compute_caps[PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK] = {1024};
  screen.compute_caps[PIPE_COMPUTE_CAP_MAX_VARIABLE_THREADS_PER_BLOCK] = {512};
  chosen = screen.choose();
  EXPECT_TRUE(chosen.extensions[ARB_compute_shader]);
  EXPECT_TRUE(chosen.extensions[ARB_compute_variable_group_size]);
  // Each axis is the smaller of the block size and the 512 variable invocations: 1024, 1024 and 64
  // become 512, 512 and 64.
  EXPECT_EQ(chosen.constants.max_compute_variable_group_size, (std::array<unsigned, 3>{512, 512, 64}));
}

TEST(capability_extensions, fetch_the_framebuffer_only_for_every_render_target) {
  struct fetch_case {
    unsigned fetch_targets, render_targets;
    bool advanced_blend, fetch;
  };
  // Four of eight targets are enough for advanced blending but not for shader fetch, which needs
  // all eight. In the last case 0 equals 0, yet no target can be fetched, so neither may be
  // offered.
  for (const auto& [fetch_targets, render_targets, advanced_blend, fetch] :
       {fetch_case{4, 8, true, false}, fetch_case{8, 8, true, true}, fetch_case{0, 0, false, false}}) {
    SCOPED_TRACE(testing::Message() << fetch_targets << " of " << render_targets);
    table_screen screen;
    screen.caps.max_framebuffer_fetch_targets = fetch_targets;
    screen.caps.max_render_targets = render_targets;
    screen.caps.framebuffer_fetch_coherent = true;
    const auto chosen = screen.choose();
    EXPECT_EQ(chosen.extensions[KHR_blend_equation_advanced], advanced_blend);
    EXPECT_EQ(chosen.extensions[KHR_blend_equation_advanced_coherent], advanced_blend);
    EXPECT_EQ(chosen.extensions[EXT_shader_framebuffer_fetch], fetch);
    EXPECT_EQ(chosen.extensions[EXT_shader_framebuffer_fetch_non_coherent], fetch);
  }
}

}  // namespace
}  // namespace brelind
