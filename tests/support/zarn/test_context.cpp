/*
 * Builds the contexts, bindings, pipeline state and shaders that tests start from. Shaders are
 * made in two ways: through a context's create operations, with `test_shader_states` keeping them
 * by stage for later deletion, or directly on a screen, with no context involved. The constant
 * shader helpers feed the second way with a small NIR shader that has a single output.
 */
#include "support/zarn/test_context.h"

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/shader/shader.h"
#include "support/zarn/resource_templates.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

zarn_context* create_test_context(zarn_screen* screen, uint32_t flags) {
  return zarn_context_of(zarn_context_create(screen, nullptr, flags));
}

void destroy_test_context(zarn_context* ctx) { ctx->destroy(ctx); }

void unbind_draw_state(zarn_context* ctx) {
  ctx->bind_vs_state(ctx, nullptr);
  ctx->bind_fs_state(ctx, nullptr);
  ctx->bind_blend_state(ctx, nullptr);
  ctx->bind_rasterizer_state(ctx, nullptr);
  ctx->bind_depth_stencil_alpha_state(ctx, nullptr);
}

// The local reference to the image ends on return, so the surface must keep the image alive. A
// failure returns before `set_framebuffer_state`, leaving the earlier framebuffer bound.
bool bind_layered_framebuffer(zarn_context* ctx, uint16_t side, uint16_t layers) {
  pipe_screen* screen = ctx->screen;
  const auto image = ref<pipe_resource>::adopt(screen->resource_create(
      screen, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, side, side, PIPE_BIND_RENDER_TARGET, layers)));
  if (!image) return false;
  pipe_framebuffer_state fb{.width = side, .height = side, .layers = layers, .nr_cbufs = 1};
  // The last layer is inclusive: six layers give the range 0 to 5. `layers` must be at least 1, as
  // 0 would wrap to 65535.
  fb.cbufs[0] = ref<pipe_surface>::adopt(
      ctx->create_surface(ctx, image.get(), surface_template(image->format, 0, uint16_t(layers - 1))));
  if (!fb.cbufs[0]) return false;
  ctx->set_framebuffer_state(ctx, fb);
  return true;
}

void target_one_rgba8_attachment(zarn_context* ctx) {
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  state.sample_mask = ~0u;
  state.dyn_state1.num_viewports = 1;
  state.rendering_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  // The format pointer leads into this same state, so a copy of the state would still point at the
  // original's array.
  state.rendering_info = {.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
                          .colorAttachmentCount = 1,
                          .pColorAttachmentFormats = state.rendering_formats};
  state.dirty = true;
}

nir_variable* create_named_variable(nir_shader* shader, nir_variable_mode mode, int location, const glsl_type* type,
                                    const char* name) {
  nir_variable* var = nir_variable_create_at_location(shader, mode, location, type);
  var->name = tree_strdup(var, name);
  return var;
}

// Takes over `nir`: the `tree_ptr` owns it and moves into the create call, so the caller must not
// use it afterwards. The stage is read before that move. Any stage other than vertex goes down the
// fragment path.
zarn_shader* test_shader_states::create(zarn_context* ctx, nir_shader* nir) {
  pipe_shader_state state{.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(nir)};
  if (nir->info.stage == VORL_SHADER_VERTEX) {
    auto* zs = driver_cast<zarn_shader>(ctx->create_vs_state(ctx, std::move(state)));
    vertex.push_back(zs);
    return zs;
  }
  auto* zs = driver_cast<zarn_shader>(ctx->create_fs_state(ctx, std::move(state)));
  fragment.push_back(zs);
  return zs;
}

// A shader deleted elsewhere must already be out of these lists, or it would be deleted twice.
// Clearing them makes a second call harmless and lets the object be used again.
void test_shader_states::delete_all(zarn_context* ctx) {
  for (zarn_shader* zs : vertex) ctx->delete_vs_state(ctx, vs_handle::of(zs));
  for (zarn_shader* zs : fragment) ctx->delete_fs_state(ctx, fs_handle::of(zs));
  vertex.clear();
  fragment.clear();
}

// The order matters: information is gathered from the NIR as the test built it, then the NIR is
// finalised, and only then does a shader state get made from it.
zarn_shader* create_test_shader(zarn_screen* screen, nir_shader* nir) {
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  zarn_finalize_nir(screen, nir);
  zarn_shader* zs = zarn_shader_init(screen, nir);
  zarn_shader_create(screen, zs);
  return zs;
}

nir_shader* build_test_constant_shader(zarn_screen* screen, gl_shader_stage stage) {
  nir_builder b = nir_builder_init_simple_shader(stage, &screen->nir_options);
  const bool vertex = stage == VORL_SHADER_VERTEX;
  nir_variable* out =
      create_named_variable(b.shader, nir_var_shader_out, vertex ? int(VARYING_SLOT_POS) : int(FRAG_RESULT_DATA0),
                            glsl_vec4_type, vertex ? "position" : "color");
  b.store(out, b.imm_fvec({0.5f, 0, 0, 1}));
  return b.shader;
}

zarn_shader* create_test_constant_shader(zarn_screen* screen, gl_shader_stage stage) {
  return create_test_shader(screen, build_test_constant_shader(screen, stage));
}

}  // namespace brelind
