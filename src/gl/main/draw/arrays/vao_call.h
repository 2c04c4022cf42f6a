// The three ways in which a command names its vertex array object: the bound one, by name,
// or as EXT_direct_state_access does. Each command has one body, which returns at once if it gets no object.
#pragma once

#include "gl/main/context/context.h"

namespace brelind {

struct vao_call {
  gl_context& ctx;
  gl_vertex_array_object* vao;  // null after an error has been recorded
  const char* caller;
};

inline vao_call bound_vao(const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, ctx.array.current_vao.get(), caller};
}

inline vao_call named_vao(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, lookup_vao_err(ctx, name, false, caller), caller};
}

inline vao_call ext_named_vao(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, lookup_vao_err(ctx, name, true, caller), caller};
}

inline unsigned max_vertex_attribs(const gl_context& ctx) { return ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs; }

}  // namespace brelind
