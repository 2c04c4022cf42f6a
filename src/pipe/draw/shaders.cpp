/*
 * Creates, binds and deletes the draw module's shader objects, with the same three steps shared by
 * most stages through templates. Creation hands out an object only if it ended up with code, and
 * turns a lack of memory into null. Binding flushes queued work before the pointer in the module
 * changes, then has the derived state worked out again. Deletion unbinds a bound shader before
 * destroying it. Fragment shaders follow a lighter path of their own, as they are only scanned,
 * and mesh shaders are created from NIR alone but bound and deleted like the rest.
 */
#include "pipe/draw/shaders.h"

#include <memory>
#include <new>
#include <utility>

#include "compiler/nir/core/print.h"
#include "compiler/tgsi/text.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/geometry_shader.h"
#include "pipe/draw/shaders/tessellation.h"
#include "pipe/draw/shaders/vertex_shader.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The constructor cannot return a failure, so has_code is asked afterwards, and an object without
// code is destroyed here. The handler encloses the whole function and so also covers allocations
// inside the constructor.
template <typename Shader>
Shader* create_shader(draw_module_state& draw, pipe_shader_state&& state) try {
  auto shader = std::make_unique<Shader>(draw, std::move(state));
  return shader->has_code() ? shader.release() : nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}

// The type_identity_t keeps the last parameter out of deduction, so that a plain nullptr can be
// passed, as delete_shader does.
template <typename Shader>
void bind_shader(draw_module_state& draw, Shader*& bound, std::type_identity_t<Shader>* shader) {
  // Binding the same shader again costs neither a flush nor an update.
  if (bound == shader) return;
  // Queued work was gathered under the old shader, so it must be flushed while that one is still
  // bound.
  draw.flush_for_state_change();
  bound = shader;
  draw.update_derived_state();
}

// The owner is declared first and therefore destroyed last, after bind_shader has flushed with the
// shader still alive. A null shader passes through without effect, even if nothing is bound.
template <typename Shader>
void delete_shader(draw_module_state& draw, Shader*& bound, std::type_identity_t<Shader>* shader) {
  const std::unique_ptr<Shader> owned(shader);
  if (bound == shader) bind_shader(draw, bound, nullptr);
}

}  // namespace

draw_vs_object* draw_create_vertex_shader(draw_module_state& draw, pipe_shader_state state) {
  // Being static, the option is read once, at the first creation; later changes to the environment
  // have no effect.
  static const bool dump = debug_get_bool_option("BRELIND_DUMP_VS", false);
  // On standard error as it stands, whatever the log's sinks, as the token dump.
  if (dump)
    state.type == PIPE_SHADER_IR_NIR
        ? print_message(message_stream::standard_error, "%s", nir_shader_to_string(state.ir.get()).c_str())
        : tgsi_dump_tokens(state.tokens);
  // This must follow the dump, because it moves the state away.
  return create_shader<draw_vs_object>(draw, std::move(state));
}
void draw_bind_vertex_shader(draw_module_state& draw, draw_vs_object* shader) { bind_shader(draw, draw.vs, shader); }
void draw_delete_vertex_shader(draw_module_state& draw, draw_vs_object* shader) {
  delete_shader(draw, draw.vs, shader);
}

draw_geometry_shader* draw_create_geometry_shader(draw_module_state& draw, pipe_shader_state state) {
  return create_shader<draw_geometry_shader>(draw, std::move(state));
}
void draw_bind_geometry_shader(draw_module_state& draw, draw_geometry_shader* shader) {
  bind_shader(draw, draw.gs, shader);
}
void draw_delete_geometry_shader(draw_module_state& draw, draw_geometry_shader* shader) {
  delete_shader(draw, draw.gs, shader);
}

draw_tcs_object* draw_create_tess_control_shader(draw_module_state& draw, pipe_shader_state state) {
  return create_shader<draw_tcs_object>(draw, std::move(state));
}
void draw_bind_tess_control_shader(draw_module_state& draw, draw_tcs_object* shader) {
  bind_shader(draw, draw.tcs, shader);
}
void draw_delete_tess_control_shader(draw_module_state& draw, draw_tcs_object* shader) {
  delete_shader(draw, draw.tcs, shader);
}

draw_tes_object* draw_create_tess_evaluation_shader(draw_module_state& draw, pipe_shader_state state) {
  return create_shader<draw_tes_object>(draw, std::move(state));
}
void draw_bind_tess_evaluation_shader(draw_module_state& draw, draw_tes_object* shader) {
  bind_shader(draw, draw.tes, shader);
}
void draw_delete_tess_evaluation_shader(draw_module_state& draw, draw_tes_object* shader) {
  delete_shader(draw, draw.tes, shader);
}

// There is no code to keep, so create_shader does not serve here. Scanning tokens can fail, in
// which case the unique_ptr frees the object.
draw_fs_object* draw_fs_create(draw_module_state&, const pipe_shader_state& state) {
  std::unique_ptr<draw_fs_object> shader(new (std::nothrow) draw_fs_object);
  if (!shader) return nullptr;
  if (state.type == PIPE_SHADER_IR_NIR)
    nir_scan_shader_info(state.ir.get(), &shader->info, true);
  else if (!tgsi_scan_tokens(state.tokens, &shader->info))
    return nullptr;
  return shader.release();
}

// Neither the variants nor the chain depend on the fragment shader; the stages read it when a batch begins.
void draw_fs_bind(draw_module_state& draw, draw_fs_object* shader) {
  // Unlike bind_shader, this flushes even if the same shader is bound again.
  draw.flush();
  draw.fs = shader;
}

// As in delete_shader, the object outlives the flush that unbinding makes.
void draw_fs_delete(draw_module_state& draw, draw_fs_object* shader) {
  const std::unique_ptr<draw_fs_object> owned(shader);
  if (draw.fs == shader) draw_fs_bind(draw, nullptr);
}

void draw_vs_attach_stream_output(draw_vs_object& shader, const pipe_stream_output_info& info) {
  shader.stream_output = info;
}
// Only the count is cleared; the old entries remain but lie beyond it.
void draw_vs_detach_stream_output(draw_vs_object& shader) { shader.stream_output.num_outputs = 0; }

// The NIR is passed by reference and not moved, so the caller goes on owning it. A null NIR is
// refused before it would be dereferenced.
draw_mesh_object* draw_create_mesh_shader_object(draw_module_state& draw, const pipe_shader_state& state) try {
  return state.type == PIPE_SHADER_IR_NIR && state.ir ? new draw_mesh_object(draw, *state.ir) : nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}
void draw_bind_mesh_shader_object(draw_module_state& draw, draw_mesh_object* shader) {
  bind_shader(draw, draw.mesh_shader, shader);
}
void draw_delete_mesh_shader_object(draw_module_state& draw, draw_mesh_object* shader) {
  delete_shader(draw, draw.mesh_shader, shader);
}

}  // namespace brelind
