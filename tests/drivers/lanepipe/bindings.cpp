// What the context keeps of each stage's bindings: the references, the buffers that may be written, and where each
// table ends; and what the context makes of the state objects it is given.

#include <gtest/gtest.h>

#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/lanepipe.h"
#include "support/main/scoped_environment.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Every binding goes in through the pipe interface, and its effect is read straight from the
// context's own stage record. One buffer fills every buffer and image slot, so its reference count
// alone shows whether a slot kept, dropped or leaked its hold.
TEST(bindings, keep_references_writable_buffers_and_the_end_of_each_table) {
  for (const gl_shader_stage shader : {VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE}) {
    SCOPED_TRACE(shader_stage_name(shader));
    driver_rig rig(lanepipe_create_screen, 8, 8);
    pipe_context* pipe = rig.pipe;
    const lp_stage& stage = lanepipe_context_of(pipe).stages[shader];
    const ref<pipe_resource> buffer = rig.buffer(256);
    const pipe_shader_buffer bound = {buffer, 0, 64};
    const pipe_image_view image = {.resource = buffer, .format = PIPE_FORMAT_R32_UINT, .u = {.buf = {0, 64}}};
    // Taken once bound and image exist, so whatever they hold belongs to the baseline and the
    // differences below count the context's references alone.
    const int32_t unbound = buffer->reference.count();

    pipe->set_shader_buffers(pipe, shader, 0, std::array{bound, bound, bound, bound}, 0, 0b1111);
    EXPECT_EQ(stage.writable_ssbos, 0b1111u);
    EXPECT_EQ(stage.ssbos.size(), 4u);
    const int32_t by_four = buffer->reference.count() - unbound;
    EXPECT_GT(by_four, 0);
    // Only the bits of the slots that are set change.
    pipe->set_shader_buffers(pipe, shader, 2, std::array{bound, pipe_shader_buffer{}}, 0, 0b01);
    // The mask counts from the first slot of the call, not from slot 0. With start 2 and mask
    // 0b01, slot 2 stays writable and slot 3 loses its bit: 0b1111 becomes 0b0111. Slots 0 and 1
    // are outside the call and keep theirs.
    EXPECT_EQ(stage.writable_ssbos, 0b0111u);
    EXPECT_EQ(stage.ssbos.size(), 3u);
    // How many references one binding takes is left open; only the proportion is checked. Three of
    // the four slots are still filled, so the count must be three quarters of by_four, written
    // crosswise to avoid a division that rounds.
    EXPECT_EQ((buffer->reference.count() - unbound) * 4, by_four * 3);
    pipe->set_shader_buffers(pipe, shader, 0, {}, 4, 0);
    EXPECT_EQ(stage.writable_ssbos, 0u);
    EXPECT_EQ(stage.ssbos.size(), 0u);
    EXPECT_EQ(buffer->reference.count(), unbound);

    // Slots 1 and 2 are filled and slot 0 stays empty. The size is one past the last filled slot,
    // so gaps count: 3 here. Clearing slots 2 to 4 leaves slot 1 last and gives 2, and clearing
    // slot 1 gives 0, since nothing before it was ever bound.
    pipe->set_shader_images(pipe, shader, 1, std::array{image, image}, 0);
    EXPECT_EQ(stage.images.size(), 3u);
    pipe->set_shader_images(pipe, shader, 2, {}, 3);
    EXPECT_EQ(stage.images.size(), 2u);
    pipe->set_shader_images(pipe, shader, 1, {}, 1);
    EXPECT_EQ(stage.images.size(), 0u);
    EXPECT_EQ(buffer->reference.count(), unbound);

    const sampler_handle sampler = pipe->create_sampler_state(pipe, {});
    pipe->bind_sampler_states(pipe, shader, 0, std::array{sampler, sampler, sampler});
    EXPECT_EQ(stage.samplers.size(), 3u);
    // Null handles unbind: slots 1 and 2 are emptied and slot 0 still holds the sampler, so that
    // the deletion below has a bound slot to clear.
    pipe->bind_sampler_states(pipe, shader, 1, std::array<sampler_handle, 2>{});
    EXPECT_EQ(stage.samplers.size(), 1u);
    // A deleted sampler is bound no more.
    pipe->delete_sampler_state(pipe, sampler);
    EXPECT_EQ(stage.samplers.size(), 0u);
  }
}

// Each handle holds an offset into its buffer, and leaves with the address of that byte.
TEST(bindings, global_buffers_give_their_addresses_and_are_released_without_handles) {
  driver_rig rig(lanepipe_create_screen, 8, 8);
  pipe_context* pipe = rig.pipe;
  const ref<pipe_resource> buffer = rig.buffer(256);
  const int32_t unbound = buffer->reference.count();
  // The handles are 64 bits wide but travel as pointers to 32-bit words. The call reads an offset
  // through each pointer and writes a whole address back to the same place, so both words of each
  // must be there.
  uint64_t handles[] = {16, 0};
  uint32_t* handle_words[] = {reinterpret_cast<uint32_t*>(&handles[0]), reinterpret_cast<uint32_t*>(&handles[1])};
  pipe_resource* resources[] = {buffer.get(), buffer.get()};
  pipe->set_global_binding(pipe, 1, resources, handle_words);
  const uintptr_t data = uintptr_t(lanepipe_resource_of(buffer.get()).data);
  EXPECT_EQ(handles[0], data + 16);
  EXPECT_EQ(handles[1], data);
  // The same buffer sits in two slots and is counted once for each.
  EXPECT_EQ(buffer->reference.count(), unbound + 2);
  // The resources are passed again, yet the empty handle list makes this a release. It must name
  // the same first slot as the binding did.
  pipe->set_global_binding(pipe, 1, resources, {});
  EXPECT_EQ(buffer->reference.count(), unbound);
}

// Where the draw module's stages take polygons apart, it applies two-sided colour and polygon offset; else setup does.
TEST(rasterizer_states, give_two_sided_colour_and_offset_to_whoever_applies_them) {
  driver_rig rig(lanepipe_create_screen, 8, 8);
  pipe_context* pipe = rig.pipe;
  pipe_rasterizer_state asked = {};
  asked.light_twoside = asked.offset_tri = asked.offset_line = asked.offset_point = true;
  asked.offset_units = 2;
  asked.offset_scale = 3;
  // This and is_relieved each demand all six fields, so a state that kept some of them and dropped
  // others satisfies neither.
  const auto applies = [](const pipe_rasterizer_state& state) {
    return state.light_twoside && state.offset_tri && state.offset_line && state.offset_point &&
           state.offset_units == 2 && state.offset_scale == 3;
  };
  const auto is_relieved = [](const pipe_rasterizer_state& state) {
    return !state.light_twoside && !state.offset_tri && !state.offset_line && !state.offset_point &&
           state.offset_units == 0 && state.offset_scale == 0;
  };
  struct rasterizer_case {
    const char* name;
    void (*change)(pipe_rasterizer_state&);
    bool by_draw_module;
  };
  const rasterizer_case cases[] = {
      {"filled", [](pipe_rasterizer_state&) {}, false},
      {"front as lines", [](pipe_rasterizer_state& s) { s.fill_front = PIPE_POLYGON_MODE_LINE; }, true},
      {"back as points", [](pipe_rasterizer_state& s) { s.fill_back = PIPE_POLYGON_MODE_POINT; }, true},
      {"stippled", [](pipe_rasterizer_state& s) { s.poly_stipple_enable = true; }, true},
      {"smooth lines", [](pipe_rasterizer_state& s) { s.line_smooth = true; }, true},
      {"stippled lines", [](pipe_rasterizer_state& s) { s.line_stipple_enable = true; }, true},
  };
  for (const rasterizer_case& c : cases) {
    SCOPED_TRACE(c.name);
    pipe_rasterizer_state state = asked;
    c.change(state);
    const rasterizer_handle handle = pipe->create_rasterizer_state(pipe, state);
    // The handle stands for a pair of states made from one request. In every case one half must
    // carry all the settings and the other none, or they would be applied twice or not at all. The
    // reference is good until the handle is deleted below.
    const lp_raster_state_pair& pair = *driver_cast<lp_raster_state_pair>(handle);
    EXPECT_TRUE(c.by_draw_module ? is_relieved(pair.for_setup) : applies(pair.for_setup));
    EXPECT_TRUE(c.by_draw_module ? applies(pair.for_draw) : is_relieved(pair.for_draw));
    pipe->delete_rasterizer_state(pipe, handle);
  }
}

// LP_PERF's switches leave out filtering, blending and tests in the objects that are made while they are set.
TEST(state_objects, performance_switches_simplify_what_they_make) {
  struct switch_case {
    const char* perf;
    pipe_tex_mipfilter mip;
    pipe_tex_filter filter;
    bool blends, tests_depth, tests_alpha;
  };
  // Each row after the first differs from it in one column, so a switch that strips more than its
  // own part fails as surely as one that does nothing.
  const switch_case cases[] = {
      {"", PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_FILTER_LINEAR, true, true, true},
      {"no_mip_linear", PIPE_TEX_MIPFILTER_NEAREST, PIPE_TEX_FILTER_LINEAR, true, true, true},
      {"no_mipmap", PIPE_TEX_MIPFILTER_NONE, PIPE_TEX_FILTER_LINEAR, true, true, true},
      {"no_linear", PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_FILTER_NEAREST, true, true, true},
      {"no_blend", PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_FILTER_LINEAR, false, true, true},
      {"no_depth", PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_FILTER_LINEAR, true, false, true},
      {"no_alphatest", PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_FILTER_LINEAR, true, true, false},
  };
  for (const switch_case& c : cases) {
    SCOPED_TRACE(c.perf);
    // Declared and set before the rig, so the switches are in place when the screen and context
    // are made, and still there when the rig is destroyed first.
    scoped_environment environment;
    environment.set("LP_PERF", c.perf);
    driver_rig rig(lanepipe_create_screen, 8, 8);
    pipe_context* pipe = rig.pipe;

    const sampler_handle sampler = pipe->create_sampler_state(pipe, {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                                                     .min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR,
                                                                     .mag_img_filter = PIPE_TEX_FILTER_LINEAR});
    const pipe_sampler_state& made = *driver_cast<pipe_sampler_state>(sampler);
    EXPECT_EQ(made.min_mip_filter, c.mip);
    EXPECT_EQ(made.min_img_filter, c.filter);
    EXPECT_EQ(made.mag_img_filter, c.filter);
    pipe->delete_sampler_state(pipe, sampler);

    // The flag for independent blending and every target start enabled, so no_blend has to clear
    // them all, not just target 0.
    pipe_blend_state blend = {.independent_blend_enable = true};
    for (pipe_rt_blend_state& target : blend.rt) target.blend_enable = true;
    const blend_handle blending = pipe->create_blend_state(pipe, blend);
    const pipe_blend_state& blends = *driver_cast<pipe_blend_state>(blending);
    EXPECT_EQ(blends.independent_blend_enable, c.blends);
    for (const pipe_rt_blend_state& target : blends.rt) EXPECT_EQ(target.blend_enable, c.blends);
    pipe->delete_blend_state(pipe, blending);

    pipe_depth_stencil_alpha_state tests = {.alpha_enabled = true, .depth_enabled = true, .depth_writemask = true};
    tests.stencil[0].enabled = tests.stencil[1].enabled = true;
    const depth_stencil_alpha_handle testing = pipe->create_depth_stencil_alpha_state(pipe, tests);
    const pipe_depth_stencil_alpha_state& kept = *driver_cast<pipe_depth_stencil_alpha_state>(testing);
    // Two checks work together: "all are set" and "any is set" must both equal the expected value.
    // A state with depth off but one stencil face left on would pass the first when false is
    // expected, and fail the second.
    EXPECT_EQ(kept.depth_enabled && kept.depth_writemask && kept.stencil[0].enabled && kept.stencil[1].enabled,
              c.tests_depth);
    EXPECT_EQ(kept.depth_enabled || kept.depth_writemask || kept.stencil[0].enabled || kept.stencil[1].enabled,
              c.tests_depth);
    EXPECT_EQ(kept.alpha_enabled, c.tests_alpha);
    pipe->delete_depth_stencil_alpha_state(pipe, testing);
  }
}

}  // namespace
}  // namespace brelind
