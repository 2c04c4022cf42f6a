/*
 * Lets callers reach a context's shader operations by a stage known only at run time. The context
 * has separate create, bind and delete operations for each stage, with handles typed by stage; a
 * constant table wraps them in functions of one signature that take an untyped shader_handle. Each
 * public function picks the stage's entry and forwards to the operation of the context it was
 * given.
 */
#include "pipe/interface/stage_operations.h"

#include <cassert>
#include <utility>

namespace brelind {
namespace {

struct stage_entry {
  bool (*present)(const pipe_context& pipe);
  shader_handle (*create)(pipe_context& pipe, pipe_shader_state&& state);  // null for compute
  void (*bind)(pipe_context& pipe, shader_handle shader);
  void (*destroy)(pipe_context& pipe, shader_handle shader);
};

template <gl_shader_stage Stage>
using bind_operation = void (*pipe_context::*)(pipe_context*, shader_stage_handle<Stage>);

// Bind and Delete share a type that follows from Stage, so operations of another stage's handle
// type do not fit; Create is left open.
template <gl_shader_stage Stage, auto Create, bind_operation<Stage> Bind, bind_operation<Stage> Delete>
constexpr stage_entry entry() {
  // The lambdas capture nothing and so convert to plain function pointers, which lets the table be
  // a constant.
  stage_entry result = {
      .present = [](const pipe_context& pipe) { return pipe.*Bind != nullptr; },
      .create = nullptr,
      .bind = [](pipe_context& pipe, shader_handle shader) { (pipe.*Bind)(&pipe, shader_stage_cast<Stage>(shader)); },
      .destroy = [](pipe_context& pipe,
                    shader_handle shader) { (pipe.*Delete)(&pipe, shader_stage_cast<Stage>(shader)); },
  };
  // For compute the branch is discarded, so its create operation is never called with a
  // pipe_shader_state and the entry stays null.
  if constexpr (Stage != VORL_SHADER_COMPUTE)
    result.create = [](pipe_context& pipe, pipe_shader_state&& state) -> shader_handle {
      return (pipe.*Create)(&pipe, std::move(state));
    };
  return result;
}

// A stage's value is its index here, so the order must be that of gl_shader_stage.
constexpr stage_entry entries[VORL_SHADER_MESH_STAGES] = {
    entry<VORL_SHADER_VERTEX, &pipe_context::create_vs_state, &pipe_context::bind_vs_state,
          &pipe_context::delete_vs_state>(),
    entry<VORL_SHADER_TESS_CTRL, &pipe_context::create_tcs_state, &pipe_context::bind_tcs_state,
          &pipe_context::delete_tcs_state>(),
    entry<VORL_SHADER_TESS_EVAL, &pipe_context::create_tes_state, &pipe_context::bind_tes_state,
          &pipe_context::delete_tes_state>(),
    entry<VORL_SHADER_GEOMETRY, &pipe_context::create_gs_state, &pipe_context::bind_gs_state,
          &pipe_context::delete_gs_state>(),
    entry<VORL_SHADER_FRAGMENT, &pipe_context::create_fs_state, &pipe_context::bind_fs_state,
          &pipe_context::delete_fs_state>(),
    entry<VORL_SHADER_COMPUTE, &pipe_context::create_compute_state, &pipe_context::bind_compute_state,
          &pipe_context::delete_compute_state>(),
    entry<VORL_SHADER_TASK, &pipe_context::create_ts_state, &pipe_context::bind_ts_state,
          &pipe_context::delete_ts_state>(),
    entry<VORL_SHADER_MESH, &pipe_context::create_ms_state, &pipe_context::bind_ms_state,
          &pipe_context::delete_ms_state>(),
};

}  // namespace

// Looks at the bind operation alone; a driver that sets it for a stage must set that stage's
// create and delete too.
bool pipe_has_shader_stage(const pipe_context& pipe, gl_shader_stage stage) { return entries[stage].present(pipe); }

shader_handle pipe_create_shader(pipe_context& pipe, gl_shader_stage stage, pipe_shader_state state) {
  assert(stage != VORL_SHADER_COMPUTE);
  return entries[stage].create(pipe, std::move(state));
}

void pipe_bind_shader(pipe_context& pipe, gl_shader_stage stage, shader_handle shader) {
  // The operation is called without a null check, so the stage must be present.
  entries[stage].bind(pipe, shader);
}

void pipe_delete_shader(pipe_context& pipe, gl_shader_stage stage, shader_handle shader) {
  entries[stage].destroy(pipe, shader);
}

}  // namespace brelind
