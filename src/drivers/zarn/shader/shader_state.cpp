// Graphics shader states: made once per distinct shader through the screen's live shader cache and completed in the
// background, and the geometry shaders that zarn generates to emulate what the device cannot draw (quads, edge
// flags, line stipple, smooth lines, the last vertex as provoking vertex).
#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/fixed_function/passthrough_gs.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_enums.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "util/memory/tree_alloc.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

zarn_screen* screen_of(pipe_context* pipe) { return zarn_screen_of(pipe->screen); }

// Whether a separately compiled object is made for the shader, for programs of separate shaders: those bind each
// stage's own descriptor set, which only descriptor buffers give them. With shader objects every stage qualifies,
// otherwise the vertex and fragment stages, as one-stage pipeline libraries.
bool precompiles_separately(const zarn_screen& screen, const zarn_shader& zs) {
  if (zarn_debug_has(ZARN_DEBUG_NOPC) || !zs.info.separate_shader || !zarn_descriptor_buffer_mode()) return false;
  if (zs.stage == ZARN_STAGE_FRAGMENT && zs.info.fs.uses_sample_shading) return false;
  if (screen.info.have_EXT_shader_object) return zs.stage < ZARN_GFX_STAGES;
  return (zs.stage == ZARN_STAGE_VERTEX || zs.stage == ZARN_STAGE_FRAGMENT) &&
         screen.info.have_EXT_graphics_pipeline_library;
}

// The one-stage library of a separately compiled stage, in the stage's own pipeline layout.
VkPipeline create_separate_stage_library(zarn_screen* screen, const zarn_shader& zs) {
  zarn_shader_object objs[ZARN_GFX_STAGES];
  objs[zs.stage].module = zs.precompiled_objects->object.module;
  return zarn_create_gfx_pipeline_separate(screen, objs, 1u << zs.stage, zs.precompiled.layout, VK_NULL_HANDLE);
}

// Completes a shader off the context's thread; its precompile fence tells users when it is done.
void precompile_separate_shader_job(void* data, void* global_data, int) {
  auto* zs = static_cast<zarn_shader*>(data);
  auto* screen = static_cast<zarn_screen*>(global_data);
  zarn_shader_create(screen, zs);
  if (precompiles_separately(*screen, *zs)) {
    zarn_precompiled_objects& objects = *zs->precompiled_objects;
    objects.object = zarn_shader_compile_separate(screen, zs);
    if (!screen->info.have_EXT_shader_object && objects.object.module)
      objects.library = create_separate_stage_library(screen, *zs);
  }
  tree_free(std::exchange(zs->nir, nullptr));  // variants start from the serialised NIR
}

void precompile(zarn_screen* screen, zarn_shader* zs) {
  if (zarn_debug_has(ZARN_DEBUG_NOBGC) || !screen->compile_queue.is_initialized() ||
      !screen->compile_queue.add_job(zs, &zs->precompile_fence, precompile_separate_shader_job))
    precompile_separate_shader_job(zs, screen, 0);
}

// The bytes of private and local variables that one invocation of a shader on a CPU device may have: such a device
// keeps them on a stack of its own of fixed size, and one that does not fit there ends the process when the pipeline
// is built. A GPU device keeps them in memory.
constexpr uint64_t cpu_device_private_bytes = 120 * 1024;

uint64_t private_bytes(const nir_shader& nir) {
  const auto bytes_of = [](const nir_variable& var) { return glsl_type_component_slots_64(var.type) * 4; };
  uint64_t bytes = 0;
  for (const nir_variable& var : nir.variables_of(nir_var_shader_temp)) bytes += bytes_of(var);
  for (const nir_function_impl& impl : nir.impls())
    for (const nir_variable& var : impl.locals) bytes += bytes_of(var);
  return bytes;
}

// A compute shader's fixed workgroup and shared memory against the device's limits; when past one, says which in
// `error`. A workgroup sized by the dispatch is checked there.
bool compute_fits_the_device(const VkPhysicalDeviceLimits& limits, const shader_info& info, std::string* error) {
  const auto refuse = [&](const std::string& what) {
    if (error) *error = "the compute shader's " + what + " that the device holds";
    return false;
  };
  if (!info.workgroup_size_variable) {
    uint64_t invocations = 1;
    for (unsigned axis = 0; axis < 3; ++axis) {
      const uint32_t size = info.workgroup_size[axis];
      invocations *= size;
      if (size > limits.maxComputeWorkGroupSize[axis])
        return refuse("workgroup is " + std::to_string(size) + " invocations along axis " + std::to_string(axis) +
                      ", more than the " + std::to_string(limits.maxComputeWorkGroupSize[axis]));
    }
    if (invocations > limits.maxComputeWorkGroupInvocations)
      return refuse("workgroup has " + std::to_string(invocations) + " invocations, more than the " +
                    std::to_string(limits.maxComputeWorkGroupInvocations));
  }
  if (info.shared_size > limits.maxComputeSharedMemorySize)
    return refuse("shared variables take " + std::to_string(info.shared_size) + " bytes, more than the " +
                  std::to_string(limits.maxComputeSharedMemorySize));
  return true;
}

}  // namespace

bool zarn_fits_the_device(const zarn_screen& screen, const nir_shader& nir, std::string* error) {
  if (nir.info.stage == VORL_SHADER_COMPUTE && !compute_fits_the_device(screen.info.props.limits, nir.info, error))
    return false;
  if (!screen.is_cpu) return true;
  const uint64_t bytes = private_bytes(nir);
  if (bytes <= cpu_device_private_bytes) return true;
  if (error)
    *error = "the " + std::string(shader_stage_name(nir.info.stage)) + " shader's private and local variables take " +
             std::to_string(bytes) + " bytes, more than the " + std::to_string(cpu_device_private_bytes) +
             " that the device holds";
  return false;
}

namespace {

template <class Handle>
Handle create_shader_state(pipe_context* pipe, pipe_shader_state state) {
  return Handle::of(zarn_create_cached_shader_state(pipe, std::move(state)));
}

template <class Handle>
void delete_shader_state(pipe_context* pipe, Handle handle) {
  zarn_delete_shader_state(pipe, driver_cast<zarn_shader>(handle));
}

// The class of primitive that a generated geometry shader puts out, and with `outlines_class` the outlines that
// it draws itself for the line emulations; this indexes a shader's generated geometry shaders.
enum generated_gs_class : uint8_t { points_class = 0, lines_class = 1, triangles_class = 2, outlines_class = 3 };
static_assert(outlines_class < zarn_generated_gs_variants);

generated_gs_class class_of(uint8_t rast_prim) {
  if (rast_prim == ZARN_PRIM_POINTS) return points_class;
  if (rast_prim == ZARN_PRIM_LINES) return lines_class;
  return triangles_class;
}

constexpr vorl_prim drawn_primitive[] = {VORL_PRIM_POINTS, VORL_PRIM_LINE_STRIP, VORL_PRIM_TRIANGLE_STRIP,
                                         VORL_PRIM_LINE_STRIP};

bool is_polygon_mode(uint8_t mode) {
  return mode == VORL_PRIM_TRIANGLES || mode == VORL_PRIM_QUADS || mode == VORL_PRIM_POLYGON ||
         mode == VORL_PRIM_TRIANGLES_ADJACENCY || mode == ZARN_PRIM_UNKNOWN;
}

// The input primitive of a generated geometry shader after `previous`.
vorl_prim input_primitive(const zarn_shader& previous, uint8_t prim_mode) {
  if (previous.stage != ZARN_STAGE_TESS_EVAL) return vorl_prim(prim_mode);
  if (previous.info.tess.point_mode) return VORL_PRIM_POINTS;
  switch (previous.info.tess.primitive_mode) {
    case TESS_PRIMITIVE_ISOLINES: return VORL_PRIM_LINES;
    default: return VORL_PRIM_TRIANGLES;
  }
}

// What a generated geometry shader has to do for the draw.
struct emulation_choice {
  bool edge_flags = false;
  bool quads = false;
  bool filled_quads = false;  // the quads are drawn as two triangles each
  bool lines = false;         // line stipple or smooth lines
  bool provoking_vertex = false;
  bool any() const { return edge_flags || quads || lines || provoking_vertex; }
};

bool is_polygon_class(vorl_prim primitive) {
  switch (primitive) {
    case VORL_PRIM_POINTS:
    case VORL_PRIM_LINES:
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP:
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return false;
    default: return true;
  }
}

// What the generated shader puts out. Polygons drawn as lines or points stay polygons unless the shader itself
// must draw their outlines (edge flags, quads, the line emulations), so that the device's polygon mode draws them
// with their polygon offset and face culling.
generated_gs_class output_class(const zarn_gfx_pipeline_state& state, const emulation_choice& choice, vorl_prim input) {
  if (choice.lines) return outlines_class;
  const generated_gs_class rasterised = class_of(state.rast_prim);
  if (rasterised == triangles_class || choice.edge_flags || choice.quads || !is_polygon_class(input)) return rasterised;
  return triangles_class;
}

// Full-key mode: the line and point emulations and the provoking-vertex mode, in the fragment and geometry keys.
bool update_emulation_keys(zarn_context* ctx, const zarn_screen& screen) {
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const pipe_rasterizer_state* rast = ctx->fixed.rasterizer ? &ctx->fixed.rasterizer->base : nullptr;
  const bool no_stream_output = !ctx->di || ctx->di->num_so_targets == 0;
  bool stipple = false, smooth_lines = false, smooth_points = false;
  if (rast && state.rast_prim == ZARN_PRIM_LINES) {
    stipple = screen.driver_workarounds.no_linestipple && rast->line_stipple_enable && no_stream_output;
    smooth_lines = screen.driver_workarounds.no_linesmooth && rast->line_smooth && no_stream_output;
  } else if (rast && state.rast_prim == ZARN_PRIM_POINTS) {
    smooth_points = screen.driconf.emulate_point_smooth && rast->point_smooth;
  }
  zarn_fs_key& fs = ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
  zarn_gs_key& gs = ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
  if (fs.stipple_lines != stipple || fs.smooth_lines != smooth_lines || gs.stipple_lines != stipple ||
      gs.smooth_lines != smooth_lines) {
    fs.stipple_lines = stipple;
    fs.smooth_lines = smooth_lines;
    gs.stipple_lines = stipple;
    gs.smooth_lines = smooth_lines;
    ctx->mark_dirty(zarn_dirty::fragment_key | zarn_dirty::geometry_key);
  }
  if (fs.smooth_points != smooth_points) {
    fs.smooth_points = smooth_points;
    ctx->mark_dirty(zarn_dirty::fragment_key);
  }
  uint8_t provoking = 0;
  if (state.dyn_state3.pv_last && !screen.info.have_EXT_provoking_vertex) {
    switch (state.gfx_prim_mode) {
      case VORL_PRIM_TRIANGLE_STRIP:
      case VORL_PRIM_QUAD_STRIP: provoking = 2; break;
      case VORL_PRIM_TRIANGLE_FAN: provoking = 3; break;
      default: provoking = 1; break;
    }
  }
  if (gs.provoking_vertex_mode != provoking) {
    gs.provoking_vertex_mode = provoking;
    ctx->mark_dirty(zarn_dirty::geometry_key);
  }
  return provoking != 0;
}

emulation_choice choose_emulation(zarn_context* ctx, const zarn_screen& screen) {
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  emulation_choice choice;
  const bool provoking = screen.optimal_keys ? false : update_emulation_keys(ctx, screen);
  const zarn_shader* vs = ctx->shaders.gfx_stages[ZARN_STAGE_VERTEX];
  const bool lines_or_points = state.rast_prim == ZARN_PRIM_LINES || state.rast_prim == ZARN_PRIM_POINTS;
  choice.edge_flags = is_polygon_mode(state.gfx_prim_mode) && lines_or_points && vs && vs->has_edge_flags;
  choice.quads = state.gfx_prim_mode == VORL_PRIM_QUADS;
  if (choice.quads) {
    const zarn_shader* last =
        ctx->shaders.gfx_stages[ZARN_STAGE_TESS_EVAL] ? ctx->shaders.gfx_stages[ZARN_STAGE_TESS_EVAL] : vs;
    choice.filled_quads = state.rast_prim == ZARN_PRIM_TRIANGLES || state.rast_prim == ZARN_PRIM_UNKNOWN ||
                          (last && last->info.has_transform_feedback_varyings);
  }
  if (!screen.optimal_keys) {
    const zarn_gs_key& gs = ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
    choice.lines = gs.stipple_lines || gs.smooth_lines;
    choice.provoking_vertex = provoking;
  }
  return choice;
}

// Builds the generated geometry shader that follows `previous` for one primitive mode and output class.
zarn_shader* build_generated_gs(zarn_screen* screen, zarn_shader* previous, uint8_t prim_mode,
                                generated_gs_class out_class, const emulation_choice& choice) {
  previous->precompile_fence.wait();
  nir_shader* source = zarn_shader_deserialize_cached(screen, previous);
  if (!source) return nullptr;
  nir_shader* nir = choice.filled_quads
                        ? zarn_create_filled_quad_gs(&screen->nir_options, source)
                        : nir_create_passthrough_gs(&screen->nir_options, source, input_primitive(*previous, prim_mode),
                                                    drawn_primitive[out_class], choice.edge_flags, choice.lines, true);
  tree_free(source);
  if (!nir) return nullptr;
  zarn_lower_generated_gs_uniforms(nir);
  // The flat-interpolation mask in two words and the provoking-vertex flag, inlined into every variant.
  constexpr unsigned generated_gs_uniforms = 3;
  for (unsigned i = 0; i < generated_gs_uniforms; ++i) nir->info.inlinable_uniform_dw_offsets[i] = uint16_t(i);
  nir->info.num_inlinable_uniforms = generated_gs_uniforms;

  zarn_shader* zs = zarn_shader_init(screen, nir);
  zarn_shader_create(screen, zs);
  tree_free(std::exchange(zs->nir, nullptr));
  zs->is_generated = true;
  zs->needs_inlining = true;
  zs->can_inline = true;
  zs->parent = previous;
  std::copy(std::begin(previous->spirv_info.so_stride), std::end(previous->spirv_info.so_stride),
            zs->spirv_info.so_stride);
  return zs;
}

void unbind_generated_gs(zarn_context* ctx) {
  const zarn_shader* gs = ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY];
  if (gs && gs->is_generated) ctx->bind_gs_state(ctx, nullptr);
}

}  // namespace

ref<zarn_shader> zarn_create_cached_shader_state(pipe_context* pipe, pipe_shader_state state) {
  return static_ref_cast<zarn_shader>(screen_of(pipe)->shader_cache->get(*pipe, std::move(state)));
}

void zarn_delete_shader_state(pipe_context* pipe, zarn_shader* zs) {
  if (!zs) return;
  screen_of(pipe)->shader_cache->release(*pipe, ref<live_shader>::adopt(zs));
}

live_shader* zarn_create_cached_shader(pipe_context* pipe, pipe_shader_state state) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(pipe);
  nir_shader* nir =
      state.type == PIPE_SHADER_IR_NIR ? state.ir.release() : zarn_tgsi_to_nir(pipe->screen, state.tokens);
  if (!nir) return nullptr;
  if (!zarn_fits_the_device(*screen, *nir, state.compile_error)) {
    tree_free(nir);
    return nullptr;
  }
  if (ctx->di) {
    if (nir->info.stage == VORL_SHADER_FRAGMENT && nir->info.fs.uses_fbfetch_output) zarn_enable_fbfetch_layout(ctx);
    if (nir->info.bindless_used) zarn_descriptors_init_bindless(ctx);
  }
  zarn_shader* zs = zarn_shader_init(screen, nir);
  precompile(screen, zs);
  return zs;
}

void zarn_release_cached_shader(pipe_context* pipe, live_shader* shader) {
  zarn_shader_release(screen_of(pipe), static_cast<zarn_shader*>(shader), zarn_context_of(pipe));
}

void zarn_screen_init_shader_cache(zarn_screen* screen) {
  screen->shader_cache = std::make_unique<live_shader_cache>(zarn_create_cached_shader, zarn_release_cached_shader);
}

void zarn_shader_state_init(zarn_context* ctx) {
  ctx->create_vs_state = create_shader_state<vs_handle>;
  ctx->create_tcs_state = create_shader_state<tcs_handle>;
  ctx->create_tes_state = create_shader_state<tes_handle>;
  ctx->create_gs_state = create_shader_state<gs_handle>;
  ctx->create_fs_state = create_shader_state<fs_handle>;
  ctx->delete_vs_state = delete_shader_state<vs_handle>;
  ctx->delete_tcs_state = delete_shader_state<tcs_handle>;
  ctx->delete_tes_state = delete_shader_state<tes_handle>;
  ctx->delete_gs_state = delete_shader_state<gs_handle>;
  ctx->delete_fs_state = delete_shader_state<fs_handle>;
}

void zarn_set_primitive_emulation_keys(zarn_context* ctx) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  if (!screen->info.feats.features.geometryShader) return;
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const emulation_choice choice = choose_emulation(ctx, *screen);
  if (!choice.any()) {
    // Polygon emulation draws through a pass-through shader, which the generated one is.
    if (screen->optimal_keys || !ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs.points_to_quads) {
      unbind_generated_gs(ctx);
      return;
    }
  }
  const zarn_shader* bound = ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY];
  if (bound && !bound->is_generated) return;  // the application's own geometry shader
  zarn_shader* previous = ctx->shaders.gfx_stages[ZARN_STAGE_TESS_EVAL] ? ctx->shaders.gfx_stages[ZARN_STAGE_TESS_EVAL]
                                                                        : ctx->shaders.gfx_stages[ZARN_STAGE_VERTEX];
  if (!previous) return;
  const uint8_t prim_mode = std::min<uint8_t>(state.gfx_prim_mode, zarn_generated_gs_primitives - 1);
  const generated_gs_class out_class = output_class(state, choice, input_primitive(*previous, prim_mode));
  zarn_shader*& generated = previous->generated_gs[prim_mode][out_class];
  if (!generated) generated = build_generated_gs(screen, previous, prim_mode, out_class, choice);
  if (!generated) return;  // the draw goes on without the emulation
  if (bound != generated) ctx->bind_gs_state(ctx, gs_handle::of(generated));

  zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (fs) fs->precompile_fence.wait();  // its completion finds the flat inputs
  const uint64_t flat = fs ? fs->flat_input_mask : 0;
  const uint32_t values[] = {uint32_t(flat), uint32_t(flat >> 32), state.dyn_state3.pv_last ? 1u : 0u};
  zarn_set_inlinable_constants(ctx, VORL_SHADER_GEOMETRY, values);
}

}  // namespace brelind
