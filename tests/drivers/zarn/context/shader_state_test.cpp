#include <gtest/gtest.h>

#include <cstring>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/shader.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

// Shader states made through the context's operations on the fake device, completed on the context's thread.
class zarn_shader_states : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC);
    screen_->info.feats.features.geometryShader = VK_TRUE;  // the generated shaders are made only with it
    give_drawing_state();
  }
  void TearDown() override {
    if (ctx_) {
      ctx_->bind_gs_state(ctx_, nullptr);
      ctx_->bind_vs_state(ctx_, nullptr);
      ctx_->bind_fs_state(ctx_, nullptr);
      states_.delete_all(ctx_);
      flush();
    }
    zarn_fake_screen::TearDown();
  }

  // A vertex shader writing a position and a generic varying, or a fragment shader writing that varying, read
  // flat, plus `value` as its colour.
  nir_shader* source(gl_shader_stage stage, float value) {
    nir_builder b = nir_builder_init_simple_shader(stage, &screen_->nir_options);
    nir_variable* varying =
        create_named_variable(b.shader, stage == VORL_SHADER_VERTEX ? nir_var_shader_out : nir_var_shader_in,
                              VARYING_SLOT_VAR0, glsl_vec4_type, "varying");
    varying->data.interpolation = INTERP_MODE_FLAT;
    if (stage == VORL_SHADER_VERTEX) {
      nir_variable* position =
          create_named_variable(b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type, "position");
      b.store(position, b.imm_fvec({value, 0, 0, 1}));
      b.store(varying, b.imm_fvec({value, 1, 0, 1}));
    } else {
      nir_variable* color =
          create_named_variable(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type, "color");
      b.store(color, b.fadd(b.load(varying), b.imm_fvec({value, 0, 0, 0})));
    }
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    zarn_finalize_nir(screen_, b.shader);
    return b.shader;
  }
  zarn_shader* create(nir_shader* nir) { return states_.create(ctx_, nir); }
  void bind(zarn_shader* vs, zarn_shader* fs) {
    ctx_->bind_vs_state(ctx_, vs_handle::of(vs));
    ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
  }
  // The program and pipeline selection of a draw of `mode`, rasterised as `rasterised`.
  VkPipeline draw(uint8_t mode, uint8_t rasterised) {
    ctx_->gfx_pipeline_state.gfx_prim_mode = mode;
    ctx_->gfx_pipeline_state.rast_prim = rasterised;
    zarn_set_primitive_emulation_keys(ctx_);
    if (screen_->optimal_keys)
      zarn_select_gfx_program_optimal(ctx_);
    else
      zarn_select_gfx_program(ctx_);
    if (!ctx_->shaders.curr_program || !zarn_gfx_program_is_complete(ctx_->shaders.curr_program)) return VK_NULL_HANDLE;
    return zarn_get_gfx_pipeline(ctx_, ctx_->shaders.curr_program,
                                 mode == VORL_PRIM_QUADS ? VORL_PRIM_LINES_ADJACENCY : mode);
  }
  zarn_shader* bound_gs() const { return ctx_->shaders.gfx_stages[ZARN_STAGE_GEOMETRY]; }

  test_shader_states states_;
};

// The same shader from two states is one object, counted; it lives until its last state is deleted.
TEST_F(zarn_shader_states, equal_shaders_share_one_object_until_the_last_delete) {
  nir_shader* first = source(VORL_SHADER_VERTEX, 0);
  nir_shader* copy = nir_shader_clone(nullptr, first);
  zarn_shader* a = create(first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nir, nullptr);  // completed, and its source freed
  EXPECT_FALSE(a->serialized.bytes().empty());
  zarn_shader* b = create(copy);
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->reference.count(), 2);
  EXPECT_EQ(screen_->shader_cache->hits, 1u);
  EXPECT_NE(create(source(VORL_SHADER_VERTEX, 1)), a);

  ctx_->delete_vs_state(ctx_, vs_handle::of(b));
  states_.vertex.erase(states_.vertex.begin() + 1);
  EXPECT_EQ(a->reference.count(), 1);
  // Still found: a new state of the same shader takes it again.
  EXPECT_EQ(create(source(VORL_SHADER_VERTEX, 0)), a);
  EXPECT_EQ(a->reference.count(), 2);
}

// Deleting a shader state that a cached program uses takes the program out of the context's cache.
TEST_F(zarn_shader_states, the_last_delete_removes_the_programs_of_the_shader) {
  zarn_shader* vs = create(source(VORL_SHADER_VERTEX, 0));
  zarn_shader* fs = create(source(VORL_SHADER_FRAGMENT, 0));
  bind(vs, fs);
  ASSERT_NE(draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES), VK_NULL_HANDLE);
  const unsigned index = zarn_program_cache_index(ctx_->shaders.shader_stages);
  EXPECT_EQ(ctx_->program_cache[index].size(), 1u);
  ctx_->bind_fs_state(ctx_, nullptr);
  ctx_->delete_fs_state(ctx_, fs_handle::of(fs));
  states_.fragment.clear();
  EXPECT_TRUE(ctx_->program_cache[index].empty());
  EXPECT_EQ(ctx_->shaders.curr_program, nullptr);
}

// Quads need a generated geometry shader that takes them as lines with adjacency and gets its inlined values; a
// triangle draw afterwards unbinds it, and quads again find the same one.
TEST_F(zarn_shader_states, quads_draw_through_a_generated_geometry_shader) {
  zarn_shader* vs = create(source(VORL_SHADER_VERTEX, 0));
  zarn_shader* fs = create(source(VORL_SHADER_FRAGMENT, 0));
  bind(vs, fs);
  ASSERT_NE(fs->flat_input_mask, 0u);

  const VkPipeline quads = draw(VORL_PRIM_QUADS, ZARN_PRIM_TRIANGLES);
  zarn_shader* gs = bound_gs();
  ASSERT_NE(gs, nullptr);
  EXPECT_TRUE(gs->is_generated);
  EXPECT_EQ(gs->parent, vs);
  EXPECT_EQ(gs->info.gs.input_primitive, VORL_PRIM_LINES_ADJACENCY);
  EXPECT_EQ(vs->generated_gs[VORL_PRIM_QUADS][2], gs);
  const zarn_shader_key& key = ctx_->shaders.shader_keys[ZARN_STAGE_GEOMETRY];
  const uint32_t pv_last = ctx_->gfx_pipeline_state.dyn_state3.pv_last;
  EXPECT_EQ(key.inline_uniform_values[0], uint32_t(fs->flat_input_mask));
  EXPECT_EQ(key.inline_uniform_values[1], uint32_t(fs->flat_input_mask >> 32));
  EXPECT_EQ(key.inline_uniform_values[2], pv_last);
  ASSERT_NE(quads, VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().pipelines.back().stages.size(), 3u);
  EXPECT_TRUE(ctx_->shaders.curr_program->stages_present & (1u << ZARN_STAGE_GEOMETRY));

  const VkPipeline triangles = draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES);
  EXPECT_EQ(bound_gs(), nullptr);
  ASSERT_NE(triangles, VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().pipelines.back().stages.size(), 2u);

  const size_t pipelines = fake_vulkan().pipelines.size();
  EXPECT_EQ(draw(VORL_PRIM_QUADS, ZARN_PRIM_TRIANGLES), quads);
  EXPECT_EQ(bound_gs(), gs);
  EXPECT_EQ(fake_vulkan().pipelines.size(), pipelines);
}

// Quads drawn as lines are outlined by a pass-through shader, not filled, and each rasterised class has its own.
TEST_F(zarn_shader_states, outlined_quads_use_a_pass_through_shader_per_rasterised_class) {
  zarn_shader* vs = create(source(VORL_SHADER_VERTEX, 0));
  bind(vs, create(source(VORL_SHADER_FRAGMENT, 0)));
  draw(VORL_PRIM_QUADS, ZARN_PRIM_LINES);
  zarn_shader* outline = bound_gs();
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(vs->generated_gs[VORL_PRIM_QUADS][1], outline);
  EXPECT_NE(outline->info.gs.output_primitive, VORL_PRIM_TRIANGLE_STRIP);
  draw(VORL_PRIM_QUADS, ZARN_PRIM_TRIANGLES);
  EXPECT_NE(bound_gs(), outline);
  EXPECT_EQ(vs->generated_gs[VORL_PRIM_QUADS][2], bound_gs());
}

// Inlined uniforms: only values that the context was given, only with the screen's inlining on, and beyond five
// variants of a stage no more, except on a CPU device.
TEST_F(zarn_shader_states, inlined_uniform_variants_follow_the_screen_and_the_limit) {
  if (screen_->optimal_keys) GTEST_SKIP() << "the fake device runs in full-key mode";
  struct row {
    bool inlining, cpu, given;
    unsigned inlined;  // of the six draws with distinct values
  };
  const row rows[] = {{true, false, true, 5}, {true, true, true, 6}, {false, false, true, 0}, {true, false, false, 0}};
  zarn_shader* vs = create(source(VORL_SHADER_VERTEX, 0));
  for (const row& r : rows) {
    screen_->driconf.inline_uniforms = r.inlining;
    screen_->is_cpu = r.cpu;
    nir_shader* nir = source(VORL_SHADER_FRAGMENT, float(states_.fragment.size()));
    nir->info.num_inlinable_uniforms = 1;
    nir->info.inlinable_uniform_dw_offsets[0] = 0;
    zarn_shader* fs = create(nir);
    bind(vs, fs);
    ctx_->shaders.inlinable_uniforms_valid_mask &= ~(1u << ZARN_STAGE_FRAGMENT);
    ctx_->shaders.shader_keys[ZARN_STAGE_FRAGMENT].flags = 0;
    for (uint32_t value = 0; value < 6; ++value) {
      if (r.given) zarn_set_inlinable_constants(ctx_, VORL_SHADER_FRAGMENT, std::span(&value, 1));
      ASSERT_NE(draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES), VK_NULL_HANDLE);
    }
    const zarn_gfx_program* prog = ctx_->shaders.curr_program;
    EXPECT_EQ(prog->inline_variants[ZARN_STAGE_FRAGMENT], r.inlined) << r.inlining << r.cpu << r.given;
    EXPECT_EQ(prog->shader_cache[ZARN_STAGE_FRAGMENT][0][1].size(), r.inlined) << r.inlining << r.cpu << r.given;
    EXPECT_EQ(prog->shader_cache[ZARN_STAGE_FRAGMENT][0][0].size(), r.inlined == 6 ? 0u : 1u)
        << r.inlining << r.cpu << r.given;
  }
}

// A last vertex stage that writes the viewport index draws into as many viewports as the device has, at most 16;
// without it one. Without extended dynamic state the pipeline keeps the count.
TEST_F(zarn_shader_states, a_geometry_shader_choosing_the_viewport_raises_the_viewport_count) {
  screen_->info.have_EXT_extended_dynamic_state = false;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, &screen_->nir_options);
  geometry_shader_info& info = b.shader->info.gs;
  info.input_primitive = info.output_primitive = VORL_PRIM_POINTS;
  info.vertices_in = info.vertices_out = info.invocations = info.active_stream_mask = 1;
  for (const gl_varying_slot slot : {VARYING_SLOT_POS, VARYING_SLOT_VIEWPORT}) {
    const bool position = slot == VARYING_SLOT_POS;
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, slot, position ? glsl_vec4_type : glsl_int_type,
                              position ? "position" : "viewport");
    b.store(out, position ? b.imm_fvec({0, 0, 0, 1}) : b.imm_int(1));
  }
  b.emit_vertex({.stream_id = 0});
  nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
  zarn_finalize_nir(screen_, b.shader);
  pipe_shader_state state{.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)};
  zarn_shader* gs = driver_cast<zarn_shader>(ctx_->create_gs_state(ctx_, std::move(state)));
  ASSERT_NE(gs, nullptr);
  bind(create(source(VORL_SHADER_VERTEX, 0)), create(source(VORL_SHADER_FRAGMENT, 0)));

  constexpr uint32_t most = 16;
  const uint16_t& count = ctx_->gfx_pipeline_state.dyn_state1.num_viewports;
  for (const uint32_t device_viewports : {8u, 32u}) {
    SCOPED_TRACE(device_viewports);
    screen_->info.props.limits.maxViewports = device_viewports;
    ctx_->gfx_pipeline_state.dirty = false;
    ctx_->bind_gs_state(ctx_, gs_handle::of(gs));
    EXPECT_EQ(count, std::min(device_viewports, most));
    EXPECT_TRUE(ctx_->gfx_pipeline_state.dirty);
    ctx_->bind_gs_state(ctx_, nullptr);
    EXPECT_EQ(count, 1u);
  }
  ctx_->delete_gs_state(ctx_, gs_handle::of(gs));
}

// A linked GL program's stages get their program before the first draw, which then finds it; a program whose
// fragment shader shades per sample is left to the draw.
TEST_F(zarn_shader_states, link_shader_makes_the_program_that_the_draw_finds) {
  zarn_shader* vs = create(source(VORL_SHADER_VERTEX, 0));
  zarn_shader* fs = create(source(VORL_SHADER_FRAGMENT, 0));
  const auto link = [&](zarn_shader* vertex, zarn_shader* fragment) {
    std::array<shader_handle, VORL_SHADER_STAGES> stages{};
    stages[VORL_SHADER_VERTEX] = vs_handle::of(vertex);
    stages[VORL_SHADER_FRAGMENT] = fs_handle::of(fragment);
    zarn_link_shader(ctx_, stages);
  };
  const unsigned index = zarn_program_cache_index(1u << ZARN_STAGE_VERTEX | 1u << ZARN_STAGE_FRAGMENT);
  link(vs, fs);
  ASSERT_EQ(ctx_->program_cache[index].size(), 1u);
  zarn_gfx_program* linked = ctx_->program_cache[index].begin()->second;
  EXPECT_FALSE(linked->removed);
  EXPECT_FALSE(linked->nir[ZARN_STAGE_VERTEX].bytes().empty());
  link(vs, fs);
  EXPECT_EQ(ctx_->program_cache[index].size(), 1u);

  bind(vs, fs);
  ASSERT_NE(draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES), VK_NULL_HANDLE);
  EXPECT_EQ(ctx_->shaders.curr_program, linked);
  EXPECT_EQ(ctx_->program_cache[index].size(), 1u);

  nir_shader* per_sample = source(VORL_SHADER_FRAGMENT, 1);
  per_sample->info.fs.uses_sample_shading = true;
  link(vs, create(per_sample));
  EXPECT_EQ(ctx_->program_cache[index].size(), 1u);
}

// In optimal-keys mode only the fragment bits of the one key word choose a fragment variant: a change compiles one
// more, and going back finds the first with its pipeline.
TEST_F(zarn_shader_states, optimal_key_variants_are_found_again_by_the_key_word) {
  screen_->optimal_keys = true;
  zarn_gfx_pipeline_state& state = ctx_->gfx_pipeline_state;
  state.shader_keys_optimal = {};
  state.shader_keys_optimal.tcs_bits = 1;
  bind(create(source(VORL_SHADER_VERTEX, 0)), create(source(VORL_SHADER_FRAGMENT, 0)));
  const VkPipeline plain = draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES);
  ASSERT_NE(plain, VK_NULL_HANDLE);
  zarn_gfx_program* prog = ctx_->shaders.curr_program;
  EXPECT_TRUE(prog->optimal_keys);
  EXPECT_EQ(prog->shader_cache[ZARN_STAGE_FRAGMENT][0][0].size(), 1u);
  const int modules = fake_vulkan().shader_modules;

  // From the bits that the context keyed for its framebuffer.
  zarn_fs_key unflipped{};
  std::memcpy(&unflipped, &state.shader_keys_optimal.fs_bits, sizeof state.shader_keys_optimal.fs_bits);
  zarn_fs_key fs = unflipped;
  fs.flip_point_coord_y = 1;
  const auto set_fs_bits = [&](const zarn_fs_key& key) {
    std::memcpy(&state.shader_keys_optimal.fs_bits, &key, sizeof state.shader_keys_optimal.fs_bits);
    ctx_->mark_dirty(zarn_dirty::fragment_key);
  };
  set_fs_bits(fs);
  const VkPipeline flipped = draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES);
  EXPECT_NE(flipped, plain);
  EXPECT_EQ(ctx_->shaders.curr_program, prog);
  EXPECT_EQ(fake_vulkan().shader_modules, modules + 1);
  EXPECT_EQ(prog->shader_cache[ZARN_STAGE_FRAGMENT][0][0].size(), 2u);
  EXPECT_EQ(prog->last_variant_hash, state.optimal_key.val);

  set_fs_bits(unflipped);
  EXPECT_EQ(draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES), plain);
  set_fs_bits(fs);
  EXPECT_EQ(draw(VORL_PRIM_TRIANGLES, ZARN_PRIM_TRIANGLES), flipped);
  EXPECT_EQ(fake_vulkan().shader_modules, modules + 1);
}

}  // namespace

}  // namespace brelind
