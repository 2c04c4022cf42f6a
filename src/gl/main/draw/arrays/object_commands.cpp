// The names and lives of vertex array objects.

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/draw/arrays/vao_call.h"
#include "gl/main/draw/vertex_array_commands.h"
#include "gl/main/objects/object_names.h"

namespace brelind {
namespace {

// Either command gets real objects for its names. `create` only decides whether they count as
// bound before, which glIsVertexArray and lookup_vao_err go by.
void generate_vertex_arrays(GLsizei count, GLuint* names, bool create, const char* caller) {
  gl_context& ctx = current_context();
  generate_names(ctx, ctx.array.vao_names, count, names, caller, [&](GLuint name) {
    auto vao = make_ref<gl_vertex_array_object>(name);
    vao->ever_bound = create;
    return vao;
  });
}

}  // namespace

// Records no error: an unknown name gives null, and so does zero outside a compatibility context.
gl_vertex_array_object* lookup_vao(gl_context& ctx, GLuint name) {
  if (name) return ctx.array.vao_names.lookup_unlocked(name);
  return ctx.is_compat() ? ctx.array.default_vao.get() : nullptr;
}

// Zero means the default object only without `ext_dsa` and outside a core context. With `ext_dsa`
// a name that was generated but never bound is accepted as well.
gl_vertex_array_object* lookup_vao_err(gl_context& ctx, GLuint name, bool ext_dsa, const char* caller) {
  if (name == 0) {
    if (!ext_dsa && !ctx.is_core()) return ctx.array.default_vao.get();
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(zero is not valid vaobj name%s)", caller,
                     ext_dsa ? "" : " in a core profile context");
  }
  gl_vertex_array_object* vao = ctx.array.vao_names.lookup_unlocked(name);
  if (!vao || !(vao->ever_bound || ext_dsa))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-existent vaobj=%u)", caller, name);
  // Being used here counts as a first binding, so after an EXT command the same name also passes
  // the stricter commands and glIsVertexArray.
  vao->ever_bound = true;
  return vao;
}

template <validation V>
void glGenVertexArrays(GLsizei n, GLuint* arrays) {
  generate_vertex_arrays(n, arrays, false, __func__);
}

template <validation V>
void glCreateVertexArrays(GLsizei n, GLuint* arrays) {
  generate_vertex_arrays(n, arrays, true, __func__);
}

template <validation V>
void glBindVertexArray(GLuint array) {
  gl_context& ctx = current_context();
  if (ctx.array.current_vao->name == array) return;
  gl_vertex_array_object* vao = array ? ctx.array.vao_names.lookup_unlocked(array) : ctx.array.default_vao.get();
  // Without validation the name must exist, because the object is dereferenced next.
  if (V == validation::on && !vao) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindVertexArray(non-gen name)");
  bind_vertex_array(ctx, *vao);
}

template <validation V>
void glDeleteVertexArrays(GLsizei n, const GLuint* arrays) {
  gl_context& ctx = current_context();
  if (V == validation::on && n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteVertexArray(n)");
  for (GLuint name : array_argument(arrays, n)) {
    gl_vertex_array_object* vao = ctx.array.vao_names.lookup_unlocked(name);
    // Names not in use are skipped without an error. That covers a name listed twice, as the first
    // round has already taken it out.
    if (!vao) continue;
    // The default object takes over before the name goes, so the context is not left with a
    // deleted object as its current one.
    if (ctx.array.current_vao == vao) bind_vertex_array(ctx, *ctx.array.default_vao);
    ctx.array.vao_names.take_unlocked(name);
  }
}

GLboolean glIsVertexArray(GLuint array) {
  gl_context& ctx = current_context();
  const gl_vertex_array_object* vao = ctx.array.vao_names.lookup_unlocked(array);
  return check_outside_begin_end(ctx) && vao && vao->ever_bound;
}

template <validation V>
void glVertexArrayElementBuffer(GLuint vaobj, GLuint buffer) {
  const auto [ctx, vao, caller] = named_vao(vaobj, __func__);
  if (!vao || !check_outside_begin_end(ctx)) return;
  ref<gl_buffer_object> object = buffer ? lookup_buffer_object_err(ctx, buffer, caller) : nullptr;
  // Null has two meanings here: buffer zero detaches the element buffer, while a failed lookup
  // must leave the old one in place.
  if (object || buffer == 0) vao->element_buffer = std::move(object);
}

void glGetVertexArrayiv(GLuint vaobj, GLenum pname, GLint* param) {
  const auto [ctx, vao, caller] = named_vao(vaobj, __func__);
  if (!vao || !check_outside_begin_end(ctx)) return;
  if (pname != GL_ELEMENT_ARRAY_BUFFER_BINDING)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname != GL_ELEMENT_ARRAY_BUFFER_BINDING)", caller);
  *param = buffer_name(vao->element_buffer);
}

}  // namespace brelind
