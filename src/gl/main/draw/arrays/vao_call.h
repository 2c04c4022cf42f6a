// The three ways in which a command names its vertex array object: the bound one, by name,
// or as EXT_direct_state_access does. Each command has one body, which returns at once if it gets no object.
#pragma once

#include "gl/main/draw/vertex_array_commands.h"
#include "gl/records/context/context.h"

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

// A context without errors takes the name as it stands, as its other commands do.
inline vao_call vao_by_name(GLuint name, bool ext_dsa, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, ctx.is_no_error() ? lookup_vao(ctx, name) : lookup_vao_err(ctx, name, ext_dsa, caller), caller};
}

inline vao_call named_vao(GLuint name, const char* caller) { return vao_by_name(name, false, caller); }

inline vao_call ext_named_vao(GLuint name, const char* caller) { return vao_by_name(name, true, caller); }

inline unsigned max_vertex_attribs(const gl_context& ctx) { return ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs; }

}  // namespace brelind
