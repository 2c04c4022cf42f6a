/*
 * Switches the conventional vertex arrays on and off in a vertex array object, either the current
 * one or one looked up by name. The commands at the end go through three helpers, which choose the
 * object and, where the call names a texture unit, the attribute as well. Other capabilities go to
 * set_client_state, which treats primitive restart apart and turns the rest into an attribute bit.
 * Without a unit in the call, GL_TEXTURE_COORD_ARRAY follows the client active texture of the
 * context.
 */
#include "gl/main/state/client_state.h"

#include "gl/glapi/commands.h"
#include "gl/main/draw/vertex_array_commands.h"
#include "gl/main/state/enable.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"

namespace brelind {
namespace {

const char* verb(bool value) { return value ? "Enable" : "Disable"; }

void set_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs, bool value) {
  if (value)
    vao_enable_arrays(ctx, vao, attribs);
  else
    vao_disable_arrays(ctx, vao, attribs);
}

void set_current_client_state(GLenum cap, bool value) {
  gl_context& ctx = current_context();
  set_client_state(ctx, *ctx.array.current_vao, cap, value);
}

void set_indexed_client_state(GLenum cap, GLuint index, bool value) {
  gl_context& ctx = current_context();
  if (cap != GL_TEXTURE_COORD_ARRAY)
    return gl_record_error(ctx, GL_INVALID_ENUM, "gl%sClientStateiEXT(cap=%s)", verb(value), gl_enum_name(cap));
  if (index >= ctx.consts.max_texture_coord_units)
    return gl_record_error(ctx, GL_INVALID_VALUE, "gl%sClientStateiEXT(index=%d)", verb(value), index);
  // The unit comes from the index, so the client active texture is neither read nor changed.
  set_arrays(ctx, *ctx.array.current_vao, vert_bit(vert_attrib_tex(index)), value);
}

void set_named_client_state(GLuint name, GLenum cap, bool value, const char* caller) {
  gl_context& ctx = current_context();
  gl_vertex_array_object* vao = lookup_vao_err(ctx, name, true, caller);
  if (!vao) return;
  // The subtraction is unsigned: GL_TEXTURE0 + 2 gives unit 2, while a capability below
  // GL_TEXTURE0 wraps to a huge value, fails the test and is handled as an ordinary array.
  if (const unsigned unit = cap - GL_TEXTURE0; unit < ctx.consts.max_texture_coord_units)
    set_arrays(ctx, *vao, vert_bit(vert_attrib_tex(unit)), value);
  else
    set_client_state(ctx, *vao, cap, value);
}

}  // namespace

uint32_t client_array_bit(const gl_context& ctx, GLenum cap) {
  switch (cap) {
    case GL_VERTEX_ARRAY: return vert_bit(VERT_ATTRIB_POS);
    case GL_NORMAL_ARRAY: return vert_bit(VERT_ATTRIB_NORMAL);
    case GL_COLOR_ARRAY: return vert_bit(VERT_ATTRIB_COLOR0);
    case GL_SECONDARY_COLOR_ARRAY: return vert_bit(VERT_ATTRIB_COLOR1);
    case GL_FOG_COORD_ARRAY: return vert_bit(VERT_ATTRIB_FOG);
    case GL_INDEX_ARRAY: return vert_bit(VERT_ATTRIB_COLOR_INDEX);
    case GL_TEXTURE_COORD_ARRAY: return vert_bit(vert_attrib_tex(ctx.array.client_active_texture));
    case GL_POINT_SIZE_ARRAY_OES: return vert_bit(VERT_ATTRIB_POINT_SIZE);
    case GL_EDGE_FLAG_ARRAY: return vert_bit(VERT_ATTRIB_EDGEFLAG);
    default: return 0;
  }
}

void set_client_state(gl_context& ctx, gl_vertex_array_object& vao, GLenum cap, bool value) {
  // This is context state, so the object passed in stays untouched. Without the extension the
  // capability falls through, finds no attribute bit and ends as GL_INVALID_ENUM.
  if (cap == GL_PRIMITIVE_RESTART_NV && ctx.has(gl_extension::NV_primitive_restart)) {
    ctx.array.primitive_restart = value;
    return update_primitive_restart_state(ctx);
  }
  const uint32_t attrib = client_array_bit(ctx, cap);
  if (!attrib) return gl_record_error(ctx, GL_INVALID_ENUM, "gl%sClientState(%s)", verb(value), gl_enum_name(cap));
  // Also context state: it is set even when a named object other than the current one is being
  // changed.
  if (cap == GL_POINT_SIZE_ARRAY_OES) set_program_point_size(ctx, value);
  set_arrays(ctx, vao, attrib, value);
}

void glEnableClientState(GLenum cap) { set_current_client_state(cap, true); }
void glDisableClientState(GLenum cap) { set_current_client_state(cap, false); }
void glEnableClientStateiEXT(GLenum cap, GLuint index) { set_indexed_client_state(cap, index, true); }
void glDisableClientStateiEXT(GLenum cap, GLuint index) { set_indexed_client_state(cap, index, false); }
void glEnableVertexArrayEXT(GLuint vao, GLenum cap) {
  set_named_client_state(vao, cap, true, "glEnableVertexArrayEXT");
}
void glDisableVertexArrayEXT(GLuint vao, GLenum cap) {
  set_named_client_state(vao, cap, false, "glDisableVertexArrayEXT");
}

}  // namespace brelind
