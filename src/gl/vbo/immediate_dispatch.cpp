// Puts the commands of immediate mode into the executing tables of a context.

#include "gl/glapi/entry_point.h"
#include "gl/records/context/command_hooks.h"
#include "gl/vbo/attrib_commands.h"
#include "gl/vbo/immediate.h"
#include "gl/vbo/material.h"

namespace brelind {
namespace {

// Says what attrib_commands does with a converted value. It is a template argument, so that set
// and emit can be inlined into each command.
struct executing_sink {
  [[gnu::always_inline]] static void set(gl_context& ctx, unsigned attrib, const auto& value) {
    ctx.vbo->set_attrib(attrib, value);
  }
  [[gnu::always_inline]] static void emit(gl_context& ctx, const auto& position) { ctx.vbo->emit_vertex(position); }
  static bool inside_primitive(gl_context& ctx) { return ctx.inside_begin_end(); }
  static void refuse_index(gl_context& ctx, const char* name) {
    gl_record_error(ctx, GL_INVALID_VALUE, "_vorl_%s", name);
  }
  static void refuse_type(gl_context& ctx, const char* name) {
    gl_record_error(ctx, GL_INVALID_ENUM, "gl%s(type)", name);
  }
};

// Each vertex names the selection result that its primitive updates.
struct selecting_sink : executing_sink {
  // Hides the base's emit by name; nothing is virtual, so it takes effect only where this type is
  // the template argument. The offset is set first because the position completes the vertex.
  [[gnu::noinline]] static void emit(gl_context& ctx, const auto& position) {
    ctx.vbo->set_attrib(VBO_ATTRIB_SELECT_OFFSET, std::array{ctx.select.result_offset});
    ctx.vbo->emit_vertex(position);
  }
  static void refuse_index(gl_context& ctx, const char* name) {
    gl_record_error(ctx, GL_INVALID_VALUE, "_hw_select_%s", name);
  }
};

template <size_t N>
void es_vertex_attribv(GLuint index, const GLfloat* components) {
  gl_context& ctx = current_context();
  if (index >= ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs)
    return gl_record_error(ctx, GL_INVALID_VALUE, "VertexAttrib4f_nopos");
  vec4f value{0, 0, 0, 1};
  std::copy_n(components, N, value.begin());
  ctx.vbo->set_attrib(vert_attrib_generic(index), value);
}

// The slot's function type decides the components at each assignment below. The temporary array
// lives until the call returns.
template <class... Components>
void es_vertex_attrib(GLuint index, Components... components) {
  es_vertex_attribv<sizeof...(components)>(index, std::array{components...}.data());
}

void install_es_commands(gl_dispatch_table& table, bool with_integers) {
  table.VertexAttrib1f = es_vertex_attrib;
  table.VertexAttrib2f = es_vertex_attrib;
  table.VertexAttrib3f = es_vertex_attrib;
  table.VertexAttrib4f = es_vertex_attrib;
  table.VertexAttrib1fv = es_vertex_attribv<1>;
  table.VertexAttrib2fv = es_vertex_attribv<2>;
  table.VertexAttrib3fv = es_vertex_attribv<3>;
  table.VertexAttrib4fv = es_vertex_attribv<4>;
  if (!with_integers) return;
  // The integer forms come from a scratch table, so that the other generic commands do not get
  // into the ES table.
  const std::unique_ptr desktop = alloc_dispatch_table();
  attrib_commands<executing_sink>::install_generic(*desktop);
  table.VertexAttribI4i = desktop->VertexAttribI4i;
  table.VertexAttribI4iv = desktop->VertexAttribI4iv;
  table.VertexAttribI4ui = desktop->VertexAttribI4ui;
  table.VertexAttribI4uiv = desktop->VertexAttribI4uiv;
}

// All that is allowed between glBegin and glEnd.
void install_compatibility_commands(gl_dispatch_table& table) {
  // Goes into the tables for both sides of glBegin; exec_begin and exec_end check for themselves
  // on which side they are.
  attrib_commands<executing_sink>::install_all(table);
  install_material_commands<exec_materialfv>(table);
  install_evaluator_commands(table);
  table.Begin = guarded<exec_begin>;
  table.End = exec_end;
  table.PrimitiveRestartNV = exec_primitive_restart;
  table.ArrayElement = installed_command_hooks.array_element;
}

// OpenGL ES 1.1 keeps those of them that set current values: glColor4f, glNormal3f, glMultiTexCoord4f and the
// materials. The fixed-point forms call these through the executing table.
void install_es1_commands(gl_dispatch_table& table) {
  // Everything is installed in a scratch table, freed on return, from which only the chosen slots
  // are copied; the other slots of `table` stay untouched.
  const std::unique_ptr compatibility = alloc_dispatch_table();
  install_compatibility_commands(*compatibility);
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot)
    if (const gl_command& command = gl_commands()[slot];
        command.in_es1 && command.availability == gl_availability::none)
      table.slots()[slot] = compatibility->slots()[slot];
}

}  // namespace

// Only the compatibility profile gets past the returns and fills begin_end as well.
void vbo_install_exec_dispatch(gl_context& ctx) {
  if (ctx.is_es1()) return install_es1_commands(*ctx.dispatch.exec);
  if (ctx.is_es()) return install_es_commands(*ctx.dispatch.exec, ctx.is_es(30));
  if (ctx.is_core()) return attrib_commands<executing_sink>::install_generic(*ctx.dispatch.exec);
  install_compatibility_commands(*ctx.dispatch.exec);
  install_compatibility_commands(*ctx.dispatch.begin_end);
}

void vbo_install_hw_select_dispatch(gl_context& ctx) {
  // Copies the commands, not the pointer, so begin_end must be filled before. Then the generic
  // attributes and the positions are replaced; the evaluator commands need no change, as put()
  // adds the selection offset itself.
  gl_dispatch_table& table = *ctx.dispatch.hw_select_begin_end = *ctx.dispatch.begin_end;
  attrib_commands<selecting_sink>::install_generic(table);
  attrib_commands<selecting_sink>::install_positions(table);
}

}  // namespace brelind
