// The shaders of the graphics pipeline. All but the fragment shader run in the draw module.

#include "compiler/tgsi/text.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"

namespace brelind {
namespace {

draw_module_state& draw_of(pipe_context* pipe) { return *lanepipe_context_of(pipe).draw_module; }

void dump_if_asked(const pipe_shader_state& state) {
  if (state.type == PIPE_SHADER_IR_TGSI && state.tokens && lp_debug(LP_DEBUG_TGSI)) tgsi_dump_tokens(state.tokens);
}

// The draw module runs these stages with generated code, so they too must fit what the translator and the thread
// that draws can take.
bool refused(const pipe_shader_state& state) {
  return state.type == PIPE_SHADER_IR_NIR && state.ir && !lp_shader_fits(*state.ir, state.compile_error);
}

// Before anything takes over the NIR. Says whether the shader names any handle.
bool register_handles(pipe_context* pipe, const pipe_shader_state& state) {
  return lp_register_shader_sample_functions(lanepipe_context_of(pipe).sample_matrix, state.type, state.ir.get());
}

// Of the draw module's shaders, which read what the handles name as the draw begins.
template <typename DrawShader>
DrawShader* note_handles(pipe_context* pipe, bool names_handles, DrawShader* shader) {
  if (names_handles && shader) lanepipe_context_of(pipe).vertex_shaders_with_handles.insert(shader);
  return shader;
}

void forget_handles(pipe_context* pipe, const void* shader) {
  lanepipe_context_of(pipe).vertex_shaders_with_handles.erase(shader);
}

vs_handle create_vs(pipe_context* pipe, pipe_shader_state state) {
  dump_if_asked(state);
  const bool names_handles = register_handles(pipe, state);
  if (refused(state)) return nullptr;
  return vs_handle::of(note_handles(pipe, names_handles, draw_create_vertex_shader(draw_of(pipe), std::move(state))));
}

void bind_vs(pipe_context* pipe, vs_handle handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  auto* const shader = driver_cast<draw_vs_object>(handle);
  if (shader == context.vs) return;
  context.begin_state_change(lp_dirty::vertex_outputs);
  draw_bind_vertex_shader(draw_of(pipe), context.vs = shader);
}

void delete_vs(pipe_context* pipe, vs_handle handle) {
  auto* const shader = driver_cast<draw_vs_object>(handle);
  if (shader == lanepipe_context_of(pipe).vs) bind_vs(pipe, nullptr);
  forget_handles(pipe, shader);
  draw_delete_vertex_shader(draw_of(pipe), shader);
}

// The operations of a tessellation or geometry stage, over the draw module's three.
template <gl_shader_stage Stage, typename DrawShader, lp_optional_shader<DrawShader>* lanepipe_context_state::* Bound,
          auto Create, auto Bind, auto Delete>
struct optional_stage {
  using shader = lp_optional_shader<DrawShader>;
  using handle_type = shader_stage_handle<Stage>;

  static handle_type create(pipe_context* pipe, pipe_shader_state state) {
    dump_if_asked(state);
    const bool names_handles = register_handles(pipe, state);
    if (refused(state)) return nullptr;
    const bool has_code = state.type == PIPE_SHADER_IR_NIR || state.tokens;
    const pipe_stream_output_info stream_output = state.stream_output;
    DrawShader* code = has_code ? note_handles(pipe, names_handles, Create(draw_of(pipe), std::move(state))) : nullptr;
    return has_code && !code ? nullptr : handle_type::of(new shader{code, stream_output});
  }

  static void bind(pipe_context* pipe, handle_type handle) {
    lanepipe_context_state& context = lanepipe_context_of(pipe);
    if (driver_cast<shader>(handle) == context.*Bound) return;
    context.begin_state_change(lp_dirty::vertex_outputs);
    context.*Bound = driver_cast<shader>(handle);
    Bind(draw_of(pipe), handle ? (context.*Bound)->code : nullptr);
  }

  static void destroy(pipe_context* pipe, handle_type handle) {
    if (driver_cast<shader>(handle) == lanepipe_context_of(pipe).*Bound) bind(pipe, nullptr);
    if (const std::unique_ptr<shader> owned{driver_cast<shader>(handle)}) {
      forget_handles(pipe, owned->code);
      Delete(draw_of(pipe), owned->code);
    }
  }

  static auto operations() { return std::make_tuple(create, bind, destroy); }
};

using tess_control =
    optional_stage<VORL_SHADER_TESS_CTRL, draw_tcs_object, &lanepipe_context_state::tcs,
                   draw_create_tess_control_shader, draw_bind_tess_control_shader, draw_delete_tess_control_shader>;
using tess_evaluation = optional_stage<VORL_SHADER_TESS_EVAL, draw_tes_object, &lanepipe_context_state::tes,
                                       draw_create_tess_evaluation_shader, draw_bind_tess_evaluation_shader,
                                       draw_delete_tess_evaluation_shader>;
using geometry = optional_stage<VORL_SHADER_GEOMETRY, draw_geometry_shader, &lanepipe_context_state::gs,
                                draw_create_geometry_shader, draw_bind_geometry_shader, draw_delete_geometry_shader>;

fs_handle create_fs(pipe_context* pipe, pipe_shader_state state) {
  dump_if_asked(state);
  register_handles(pipe, state);
  ref<lp_fs_shader_state> shader = lp_fs_shader_state::create(*pipe->screen, std::move(state));
  if (!shader) return nullptr;
  // The draw module only scans the shader, which it is lent for that.
  pipe_shader_state scanned{.type = PIPE_SHADER_IR_NIR, .ir = std::move(shader->nir)};
  shader->draw_data = draw_fs_create(draw_of(pipe), scanned);
  shader->nir = std::move(scanned.ir);
  return shader->draw_data ? fs_handle::of(std::move(shader)) : nullptr;
}

void bind_fs(pipe_context* pipe, fs_handle handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  if (driver_cast<lp_fs_shader_state>(handle) == context.fs) return;
  context.begin_state_change(lp_dirty::fragment_shader);
  context.fs = driver_cast<lp_fs_shader_state>(handle);
  draw_fs_bind(draw_of(pipe), context.fs ? context.fs->draw_data : nullptr);
}

void delete_fs(pipe_context* pipe, fs_handle handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  const auto shader = ref<lp_fs_shader_state>::adopt(driver_cast<lp_fs_shader_state>(handle));
  if (!shader) return;
  if (shader.get() == context.fs) bind_fs(pipe, nullptr);
  context.fs_variants.forget(*shader);
  draw_fs_delete(draw_of(pipe), shader->draw_data);
}

}  // namespace

void lanepipe_install_shader_operations(pipe_context& pipe) {
  std::tie(pipe.create_vs_state, pipe.bind_vs_state, pipe.delete_vs_state) =
      std::make_tuple(create_vs, bind_vs, delete_vs);
  std::tie(pipe.create_tcs_state, pipe.bind_tcs_state, pipe.delete_tcs_state) = tess_control::operations();
  std::tie(pipe.create_tes_state, pipe.bind_tes_state, pipe.delete_tes_state) = tess_evaluation::operations();
  std::tie(pipe.create_gs_state, pipe.bind_gs_state, pipe.delete_gs_state) = geometry::operations();
  std::tie(pipe.create_fs_state, pipe.bind_fs_state, pipe.delete_fs_state) =
      std::make_tuple(create_fs, bind_fs, delete_fs);
}

}  // namespace brelind
